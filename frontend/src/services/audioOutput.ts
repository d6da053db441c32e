// The audio output as the settings show it, kept current by the back end's "audio-output" event.
import { useMutation, useQuery } from "@tanstack/react-query";
import { invoke, listen } from "../bridge/bridge";
import type { AudioNotice, DeviceJson, OutputStatus } from "../bridge/records";
import { errorText, logError } from "./log";
import { queryClient, setQueryFromEvent } from "../bridge/query";

export const outputKey = ["audio-output"] as const;

export const outputQuery = {
  queryKey: outputKey,
  queryFn: () => invoke("audio_output"),
};

export function setOutputStatus(status: OutputStatus): void {
  setQueryFromEvent(outputKey, status);
}

export async function followOutputStatus(): Promise<void> {
  try {
    await listen("audio-output", (payload) => setOutputStatus(payload as OutputStatus));
  } catch (error) {
    logError("audio output", `its changes can't be followed: ${errorText(error)}`);
  }
}

export function followAudioNotices(handle: (notice: AudioNotice) => void): () => void {
  let stop: (() => void) | null = null;
  let stopped = false;
  listen("audio-notice", (payload) => handle(payload as AudioNotice))
    .then((unlisten) => {
      if (stopped) unlisten();
      else stop = unlisten;
    })
    .catch((error: unknown) => logError("audio output", `its notices can't be followed: ${errorText(error)}`));
  return () => {
    stopped = true;
    stop?.();
  };
}

export function latencyText(frames: number, sampleRate: number): string {
  const ms = sampleRate > 0 ? (frames / sampleRate) * 1000 : 0;
  return `${frames} samples · ${ms.toFixed(1)} ms`;
}

export function useOutputStatus() {
  return useQuery(outputQuery, queryClient);
}

export function useChooseDevice() {
  return useMutation({
    mutationKey: ["audio-output", "device"],
    mutationFn: (device: DeviceJson | null) => invoke("audio_choose_device", { device }),
    onSuccess: (status) => setOutputStatus(status),
  });
}

export function useChooseLatency() {
  return useMutation({
    mutationKey: ["audio-output", "latency"],
    mutationFn: (bufferFrames: number) => invoke("audio_choose_latency", { bufferFrames }),
    onSuccess: (status) => setOutputStatus(status),
  });
}
