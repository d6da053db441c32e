// The Progress screen's period, kept in memory so Today's practice tile can open it on Week; kept
// here, below both screens, so that Today does not load the Progress screen.
import { createStore } from "./store";

export type Period = "week" | "month" | "year";

export const progressPeriod = createStore<Period>("week");
