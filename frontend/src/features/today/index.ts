// The Today screen.
export { TodayScreen } from "./TodayScreen";
