// The store screen (the marketplace).
export { StoreScreen } from "./StoreScreen";
