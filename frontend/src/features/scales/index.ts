// The Scales screen, for the route table (a tab's scale link reaches it through services/scaleLinks).
export { ScalesScreen } from "./ScalesScreen";
