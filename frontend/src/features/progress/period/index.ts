// The Progress screen's period, kept in memory so Today's practice tile can open it on Week; its own
// face, so that Today does not load the Progress screen.
import { createStore } from "../../../services/store";
import type { Period } from "../buildProgress";

export const progressPeriod = createStore<Period>("week");
