import { useCallback, useEffect, useRef, type ReactNode } from "react";
import { Button } from "../../kit/button";
import { Switch } from "../../kit/switch";
import { Dialog, DialogContent, DialogHeader, DialogTitle } from "../../kit/dialog";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../../kit/select";
import type { DeviceJson, OutputStatus } from "../../bridge/records";
import { latencyText, useChooseDevice, useChooseLatency, useOutputStatus } from "../../services/audioOutput";
import { errorText } from "../../services/log";
import { refetchPacks } from "../playback";
import { createStore } from "../../services/store";
import { PrivacyNoticeLine } from "./privacy";
import { leaveTo, navigate, type Destination } from "../../services/navigation";
import { keyHints, setKeyHints } from "../../services/settings";
import { consentSwitches, useAnswerSharing, useSharingState } from "../../services/sharing";
import { noUsage, recordControlUse, usageAttrs } from "../../services/usage";

function Section({ title, children, after }: { title: string; children: ReactNode; after?: ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-2">
      <h3 className="m-0 font-heading text-heading font-semibold text-text">{title}</h3>
      <div className="rounded-xl border border-border-soft bg-surface px-4 [&>*+*]:border-t [&>*+*]:border-border-soft">
        {children}
      </div>
      {after}
    </section>
  );
}

function Row({ label, hint, note, children }: { label: string; hint?: string; note?: string | null; children: ReactNode }) {
  return (
    <div data-row={label} className="flex items-center justify-between gap-6 py-3">
      <div className="flex min-w-0 flex-col gap-0.5">
        <span className="text-body text-text">{label}</span>
        {hint !== undefined && <span className="text-footnote text-text-3">{hint}</span>}
        {note && (
          <span data-note={label} className="text-footnote text-text-2">
            {note}
          </span>
        )}
      </div>
      <div className="flex shrink-0 items-center">{children}</div>
    </div>
  );
}

const listClass = "min-w-[220px] h-[34px]";

export function deviceEntries(status: OutputStatus): { value: string; label: string }[] {
  const entries = [{ value: "", label: "System default" }];
  for (const device of status.devices) entries.push({ value: device.id, label: device.name });
  const missing = status.missing;
  if (missing && !status.devices.some((device) => device.id === missing.id)) {
    entries.push({ value: missing.id, label: `${missing.name} (not connected)` });
  }
  return entries;
}

export function latencyEntries(status: OutputStatus): { value: string; label: string }[] {
  if (status.bufferChoices.length === 0) {
    return [
      status.bufferFrames === null
        ? { value: "", label: "Set by the system" }
        : { value: String(status.bufferFrames), label: latencyText(status.bufferFrames, status.sampleRate) },
    ];
  }
  const entries = status.bufferChoices.map((frames) => ({
    value: String(frames),
    label: latencyText(frames, status.sampleRate),
  }));
  // the device may run another size than any it offers; the list still names what it runs
  const actual = status.bufferFrames;
  if (actual !== null && !status.bufferChoices.includes(actual)) {
    entries.push({ value: String(actual), label: latencyText(actual, status.sampleRate) });
  }
  return entries;
}

// The size chosen in this run, which the device may not run: it asks for a size and takes what the
// system gives.
export const chosenLatency = createStore<number | null>(null);

// What the person chose when the device runs another size, in the entries' form; null when they agree.
export function latencyChoiceLine(status: OutputStatus, chosen: number | null): string | null {
  if (chosen === null || status.bufferFrames === null || chosen === status.bufferFrames) return null;
  return `Chosen: ${latencyText(chosen, status.sampleRate)}; the device runs ${latencyText(status.bufferFrames, status.sampleRate)}`;
}

function AudioSection({ onRows }: { onRows: () => void }) {
  const output = useOutputStatus();
  const chooseDevice = useChooseDevice();
  const chooseLatency = useChooseLatency();
  const status = output.data;
  const chosen = chosenLatency.use();
  const error = chooseDevice.error ?? chooseLatency.error ?? output.error;
  const errorLine = error ? (error instanceof Error ? error.message : errorText(error)) : null;
  const loaded = status !== undefined;
  useEffect(() => {
    if (loaded) onRows();
  }, [loaded, onRows]);

  if (!status) {
    return (
      <Section title="Audio">
        <Row label="Output device">
          <span className={errorLine ? "text-callout text-bad-text" : "text-callout text-text-3"}>{errorLine ?? "…"}</span>
        </Row>
      </Section>
    );
  }

  const devices = deviceEntries(status);
  const latencies = latencyEntries(status);
  const choiceLine = latencyChoiceLine(status, chosen);
  const pickDevice = (value: string) => {
    const device: DeviceJson | null =
      value === ""
        ? null
        : (status.devices.find((d) => d.id === value) ?? (status.missing?.id === value ? status.missing : null));
    if (device === null) recordControlUse("settings.output", "button", { option: "default" });
    else recordControlUse("settings.output", "button", { option: "chosen", device: device.name });
    chooseDevice.mutate(device);
  };
  const pickLatency = (value: string) => {
    const frames = Number(value);
    recordControlUse("settings.latency", "button", { value: frames });
    chosenLatency.set(frames);
    chooseLatency.mutate(frames);
  };

  return (
    <Section title="Audio" after={errorLine && <p className="m-0 text-callout text-bad-text">{errorLine}</p>}>
      <Row label="Output device" hint="Where the click and tab playback go - pick your interface to hear it in your headphones.">
        <Select
          items={devices}
          value={status.chosen?.id ?? ""}
          onValueChange={(value, details) => {
            // the list also reports a value it dropped itself when its entries change
            if (details.reason !== "none") pickDevice(String(value ?? ""));
          }}
        >
          <SelectTrigger aria-label="Output device" className={listClass} {...noUsage}>
            <SelectValue className="data-placeholder:text-text" />
          </SelectTrigger>
          <SelectContent>
            {devices.map((entry) => (
              <SelectItem key={entry.value} value={entry.value}>
                {entry.label}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </Row>
      <Row
        label="Latency"
        hint="Lower reacts faster, higher is safer on older computers. Timing stays exact either way."
        note={choiceLine}
      >
        <Select
          items={latencies}
          value={status.bufferFrames === null ? "" : String(status.bufferFrames)}
          disabled={status.bufferChoices.length === 0}
          onValueChange={(value, details) => {
            if (details.reason !== "none" && value !== null) pickLatency(String(value));
          }}
        >
          <SelectTrigger aria-label="Latency" className={listClass} {...noUsage}>
            <SelectValue className="data-placeholder:text-text" />
          </SelectTrigger>
          <SelectContent>
            {latencies.map((entry) => (
              <SelectItem key={entry.value} value={entry.value}>
                {entry.label}
              </SelectItem>
            ))}
          </SelectContent>
        </Select>
      </Row>
    </Section>
  );
}

function KeyboardSection() {
  const on = keyHints.use();
  return (
    <Section title="Keyboard">
      <Row label="Show keyboard shortcuts" hint="A bar under the player names the keys that work on the screen.">
        <Switch
          aria-label="Show keyboard shortcuts"
          {...usageAttrs("settings.key-hints", on ? "off" : "on")}
          checked={on}
          onCheckedChange={setKeyHints}
        />
      </Row>
    </Section>
  );
}

function PrivacySection() {
  const state = useSharingState();
  const answer = useAnswerSharing();
  if (!state || !state.available) return null;
  return (
    <Section title="Privacy" after={<PrivacyNoticeLine />}>
      {consentSwitches.map((entry) => (
        <Row key={entry.key} label={entry.label}>
          <Switch
            aria-label={entry.label}
            {...(entry.key === "errorReports"
              ? usageAttrs("settings.error-reports", state.errorReports ? "off" : "on")
              : noUsage)}
            checked={state[entry.key]}
            onCheckedChange={(checked) => answer.mutate({ [entry.key]: checked })}
          />
        </Row>
      ))}
    </Section>
  );
}

const focusable =
  'button:not([disabled]), [href], input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function SettingsDialog({
  open,
  onOpenChange,
  onScreenChosen,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** A screen chosen here takes the focus as one chosen in the sidebar does. */
  onScreenChosen?: (destination: Destination) => void;
}) {
  const popup = useRef<HTMLDivElement>(null);
  // Closed on the way to another screen, the dialog leaves the focus to that screen rather than
  // handing it back to the Settings button.
  const leaving = useRef(false);
  const moved = useRef(false);
  useEffect(() => {
    if (open) refetchPacks();
    moved.current = false;
    if (open) leaving.current = false;
  }, [open]);
  // The audio rows arrive after the dialog has opened and focused its first control then; until the
  // person moves the focus, it goes to the first control once they are in.
  const focusFirst = useCallback(() => {
    const box = popup.current;
    if (moved.current || !box || !box.contains(document.activeElement)) return;
    box.querySelector<HTMLElement>(focusable)?.focus();
  }, []);
  const markMoved = () => {
    moved.current = true;
  };
  return (
    <Dialog open={open} onOpenChange={(next) => onOpenChange(next)}>
      <DialogContent
        ref={popup}
        onKeyDown={markMoved}
        onPointerDown={markMoved}
        finalFocus={() => !leaving.current}
        className="flex max-h-[min(640px,calc(100vh-64px))] w-[calc(100%-2rem)] flex-col gap-0 p-0 wide:max-w-[640px]"
      >
        <DialogHeader className="px-5 pt-5 pb-4">
          <DialogTitle>Settings</DialogTitle>
        </DialogHeader>
        <div className="flex min-h-0 flex-col gap-6 overflow-y-auto px-5 pb-5">
          <AudioSection onRows={focusFirst} />
          <KeyboardSection />
          <PrivacySection />
          <Section title="About">
            <Row label="Licenses" hint="The sounds and the open-source software Quavelin ships with.">
              <Button
                variant="outline"
                {...usageAttrs("settings.licences")}
                onClick={() => {
                  leaving.current = true;
                  onOpenChange(false);
                  leaveTo({ destination: "licences", rest: [] }, () => {
                    onScreenChosen?.("licences");
                    navigate("licences");
                  });
                }}
              >
                Show
              </Button>
            </Row>
          </Section>
        </div>
      </DialogContent>
    </Dialog>
  );
}
