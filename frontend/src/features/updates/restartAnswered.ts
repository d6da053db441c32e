// The version whose restart prompt was answered in this run: the prompt never returns for it.
import { createStore } from "../../services/store";

export const restartAnswered = createStore<string | null>(null);
