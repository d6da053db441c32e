import { MicIcon } from "lucide-react";
import type { TunerState } from "../../bridge/records";
import { Select, SelectContent, SelectItem, SelectTrigger } from "../../kit/select";
import { logError } from "../../services/log";
import { noUsage, recordControlUse } from "../../services/usage";
import { defaultInput, inputOptions, readTunerState, tunerClient, tunerStateStore } from "./session";

export function chooseInput(state: TunerState, value: string): void {
  const device = [...state.devices, ...(state.missing ? [state.missing] : [])].find((d) => d.id === value) ?? null;
  if (value === defaultInput) recordControlUse("audio.input", "button", { option: "default" });
  else recordControlUse("audio.input", "button", { option: "chosen", ...(device ? { device: device.name } : {}) });
  tunerClient
    .choose(value === defaultInput ? null : value)
    .then((answer) => {
      const next = readTunerState(answer);
      if (next) tunerStateStore.set(next);
    })
    .catch((error: unknown) => logError("the tuner’s input", error));
}

export function TunerInputPicker({ state }: { state: TunerState }) {
  const options = inputOptions(state);
  const value = state.chosen?.id ?? defaultInput;
  const text = state.heard?.name ?? options.find((o) => o.value === value)?.label ?? "";
  return (
    <Select
      items={options}
      value={value}
      onValueChange={(next, details) => {
        // the list also reports a value it dropped itself when its entries change
        if (details.reason !== "none" && typeof next === "string") chooseInput(state, next);
      }}
    >
      <SelectTrigger aria-label="Input" className="w-[260px] max-w-full" {...noUsage}>
        <MicIcon className="size-4 shrink-0 text-text-3" />
        <span data-input-text="" className="flex-1 truncate text-left">
          {text}
        </span>
      </SelectTrigger>
      <SelectContent>
        {options.map((option) => (
          <SelectItem key={option.value} value={option.value}>
            {option.label}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}
