// The data-sharing consent as the front end caches and answers it.
import { queryOptions, useMutation, useQuery } from "@tanstack/react-query";
import { invoke } from "../bridge/bridge";
import type { SharingAnswer, SharingState } from "../bridge/records";
import { forgetReportedErrors } from "./errorReport";
import { logError } from "./log";
import { queryClient } from "../bridge/query";

export const sharingKey = ["sharing"] as const;

export const unavailableSharing: SharingState = {
  available: false,
  asked: true,
  errorReports: false,
  usageStatistics: false,
};

function readSharing(answer: unknown): SharingState {
  if (typeof answer !== "object" || answer === null) return unavailableSharing;
  const a = answer as Record<string, unknown>;
  return {
    available: a.available === true,
    asked: a.asked !== false,
    errorReports: a.errorReports === true,
    usageStatistics: a.usageStatistics === true,
  };
}

export const sharingStateQuery = queryOptions({
  queryKey: sharingKey,
  staleTime: Infinity,
  gcTime: Infinity,
  queryFn: async (): Promise<SharingState> => {
    try {
      return readSharing(await invoke("sharing_state"));
    } catch {
      return unavailableSharing;
    }
  },
});

export const consentSwitches = [
  { key: "errorReports", label: "Send error reports" },
  { key: "usageStatistics", label: "Send usage statistics" },
] as const;

export const answerSharing = {
  mutationKey: ["sharing", "answer"],
  mutationFn: (answer: SharingAnswer) => invoke("sharing_answer", { ...answer }),
  onMutate: async (answer: SharingAnswer) => {
    await queryClient.cancelQueries({ queryKey: sharingKey });
    const previous = queryClient.getQueryData<SharingState>(sharingKey);
    if (previous) queryClient.setQueryData<SharingState>(sharingKey, { ...previous, asked: true, ...answer });
    forgetReportedErrors();
    return { previous };
  },
  onSuccess: (answer: unknown) => {
    if (answer !== null && answer !== undefined) queryClient.setQueryData(sharingKey, readSharing(answer));
  },
  onError: (error: unknown, _answer: SharingAnswer, context: { previous?: SharingState } | undefined) => {
    logError("data sharing", error);
    if (context?.previous) queryClient.setQueryData(sharingKey, context.previous);
  },
};

export function useSharingState() {
  return useQuery(sharingStateQuery).data;
}

// The welcome dialog asks while the consent can be given and has not been.
export function needsConsentQuestion(state: SharingState | null | undefined): boolean {
  return state !== null && state !== undefined && state.available && !state.asked;
}

export function useAnswerSharing() {
  return useMutation(answerSharing);
}

export function openPrivacyNotice(): void {
  invoke("sharing_open_notice").catch((error: unknown) => logError("privacy notice", error));
}
