// The last seven days of practice, for Today's practice time. Read again each time the screen
// shows it and when the window regains focus; the moment of the read stands for now.
import { queryOptions } from "@tanstack/react-query";
import { libraryApi } from "../../services/library/libraryApi";
import { errorText, logError } from "../../services/log";
import { weekStart } from "./buildToday";

export const weekLogsQuery = queryOptions({
  queryKey: ["library", "clocked", "week"],
  queryFn: async () => {
    const now = Date.now();
    try {
      return { logs: await libraryApi.practiceLogs(weekStart(now)), now };
    } catch (error) {
      logError("today's practice time", errorText(error));
      return { logs: [], now };
    }
  },
});
