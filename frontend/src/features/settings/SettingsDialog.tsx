import { useEffect, type ReactNode } from "react";
import { Button } from "../../kit/button";
import { Switch } from "../../kit/switch";
import { Dialog, DialogContent, DialogHeader, DialogTitle } from "../../kit/dialog";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "../../kit/select";
import type { DeviceJson, OutputStatus } from "../../bridge/records";
import { latencyText, useChooseDevice, useChooseLatency, useOutputStatus } from "../../services/audioOutput";
import { errorText } from "../../services/log";
import { refetchPacks } from "../playback/packs";
import { PrivacyNoticeLine } from "./PrivacyNoticeLine";
import { leaveTo, navigate } from "../../app/routes";
import { keyHints, setKeyHints } from "../../services/settings";
import { consentSwitches, useAnswerSharing, useSharingState } from "../../services/sharing";
import { notRecorded, recordUsed, usageAttributes } from "../../services/usage";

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

function Row({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <div data-row={label} className="flex items-center justify-between gap-6 py-3">
      <div className="flex min-w-0 flex-col gap-0.5">
        <span className="text-body text-text">{label}</span>
        {hint !== undefined && <span className="text-footnote text-text-3">{hint}</span>}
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
  return status.bufferChoices.map((frames) => ({ value: String(frames), label: latencyText(frames, status.sampleRate) }));
}

function AudioSection() {
  const output = useOutputStatus();
  const chooseDevice = useChooseDevice();
  const chooseLatency = useChooseLatency();
  const status = output.data;
  const error = chooseDevice.error ?? chooseLatency.error ?? output.error;
  const errorLine = error ? (error instanceof Error ? error.message : errorText(error)) : null;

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
  const pickDevice = (value: string) => {
    const device: DeviceJson | null =
      value === ""
        ? null
        : (status.devices.find((d) => d.id === value) ?? (status.missing?.id === value ? status.missing : null));
    if (device === null) recordUsed("settings.output", "button", { option: "default" });
    else recordUsed("settings.output", "button", { option: "chosen", device: device.name });
    chooseDevice.mutate(device);
  };
  const pickLatency = (value: string) => {
    const frames = Number(value);
    recordUsed("settings.latency", "button", { value: frames });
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
          <SelectTrigger aria-label="Output device" className={listClass} {...notRecorded}>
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
      <Row label="Latency" hint="Lower reacts faster, higher is safer on older computers. Timing stays exact either way.">
        <Select
          items={latencies}
          value={status.bufferFrames === null ? "" : String(status.bufferFrames)}
          disabled={status.bufferChoices.length === 0}
          onValueChange={(value, details) => {
            if (details.reason !== "none" && value !== null) pickLatency(String(value));
          }}
        >
          <SelectTrigger aria-label="Latency" className={listClass} {...notRecorded}>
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
          {...usageAttributes("settings.key-hints", on ? "off" : "on")}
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
              ? usageAttributes("settings.error-reports", state.errorReports ? "off" : "on")
              : notRecorded)}
            checked={state[entry.key]}
            onCheckedChange={(checked) => answer.mutate({ [entry.key]: checked })}
          />
        </Row>
      ))}
    </Section>
  );
}

export function SettingsDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  useEffect(() => {
    if (open) refetchPacks();
  }, [open]);
  return (
    <Dialog open={open} onOpenChange={(next) => onOpenChange(next)}>
      <DialogContent className="flex max-h-[min(640px,calc(100vh-64px))] w-[calc(100%-2rem)] flex-col gap-0 p-0 wide:max-w-[640px]">
        <DialogHeader className="px-5 pt-5 pb-4">
          <DialogTitle>Settings</DialogTitle>
        </DialogHeader>
        <div className="flex min-h-0 flex-col gap-6 overflow-y-auto px-5 pb-5">
          <AudioSection />
          <KeyboardSection />
          <PrivacySection />
          <Section title="About">
            <Row label="Licenses" hint="The sounds and the open-source software Quavelin ships with.">
              <Button
                variant="outline"
                {...usageAttributes("settings.licences")}
                onClick={() => {
                  onOpenChange(false);
                  leaveTo({ destination: "licences", rest: [] }, () => navigate("licences"));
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
