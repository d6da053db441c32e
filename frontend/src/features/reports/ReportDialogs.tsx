// The report dialog ("Report a Problem", "Report a Crash"), the feature-request dialog, and the
// notices that confirm a send.
import { LightbulbIcon, MessageSquareWarningIcon } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { invoke } from "../../bridge/bridge";
import { queryClient } from "../../bridge/query";
import { Button } from "../../kit/button";
import { Checkbox } from "../../kit/checkbox";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../kit/dialog";
import { Input, Textarea } from "../../kit/input";
import { currentComputerWord, currentSystemName } from "../../services/platform";
import { noUsage } from "../../services/usage";
import {
  closeFeatureRequestDialog,
  closeReportDialog,
  featureBusy,
  featureDialog,
  reportBusy,
  reportDialog,
  reportNotice,
  requestNotice,
  showNotice,
} from "./overlays";
import { buildSendRequest, currentOpenItem, cutUnits, failureText, toSendFailure, type OpenItem } from "./sendRequest";

type Phase = "editing" | "sending" | "failed";

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <label className="flex flex-col gap-1.5 text-callout text-text-2">
      {label}
      {children}
    </label>
  );
}

function Heading({ icon, title, line }: { icon: ReactNode; title: string; line?: string }) {
  return (
    <DialogHeader className="flex-row items-start gap-3">
      <span aria-hidden="true" className="mt-0.5 text-brand [&_svg]:size-6">
        {icon}
      </span>
      <div className="flex flex-col gap-0.5">
        <DialogTitle>{title}</DialogTitle>
        {line && <DialogDescription>{line}</DialogDescription>}
      </div>
    </DialogHeader>
  );
}

function Buttons({ phase, ready, onCancel, onSend }: { phase: Phase; ready: boolean; onCancel: () => void; onSend: () => void }) {
  return (
    <DialogFooter>
      <Button variant="outline" {...noUsage} disabled={phase === "sending"} onClick={onCancel}>
        Cancel
      </Button>
      <Button {...noUsage} disabled={phase === "sending" || !ready} onClick={onSend}>
        {phase === "sending" ? "Sending…" : phase === "failed" ? "Try Again" : "Send"}
      </Button>
    </DialogFooter>
  );
}

function Preview({ request }: { request: () => unknown }) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState<string | null>(null);
  const asked = useRef(0);
  const unfold = () => {
    if (open) {
      setOpen(false);
      return;
    }
    const mine = ++asked.current;
    setOpen(true);
    setText("Reading…");
    invoke("report_preview", { request: request() as never })
      .then((answer) => mine === asked.current && setText(typeof answer === "string" ? answer : JSON.stringify(answer)))
      .catch((rejection: unknown) => mine === asked.current && setText(failureText(toSendFailure(rejection), "report")));
  };
  return (
    <>
      <Button
        variant="link"
        size="xs"
        className="h-auto p-0"
        aria-expanded={open}
        aria-label="What is sent"
        {...noUsage}
        onClick={unfold}
      >
        Show
      </Button>
      {open && (
        <pre
          data-report-preview=""
          className="max-h-[224px] overflow-auto rounded-md bg-surface-2 p-2 font-mono text-footnote whitespace-pre-wrap break-words select-text"
        >
          {text}
        </pre>
      )}
    </>
  );
}

// A send holds its dialog open while it runs; on success the dialog closes and its notice shows,
// on failure the dialog stays with the failure's sentence.
function sendThen(sending: Promise<unknown>, what: "report" | "request", failed: (text: string) => void): void {
  const [busy, close, notice] =
    what === "report"
      ? [reportBusy, () => reportDialog.set(null), reportNotice]
      : [featureBusy, () => featureDialog.set(null), requestNotice];
  busy.set(true);
  sending
    .then(() => {
      busy.set(false);
      close();
      showNotice(notice);
    })
    .catch((rejection: unknown) => {
      busy.set(false);
      failed(failureText(toSendFailure(rejection), what));
    });
}

// The optional address both dialogs ask for, read-only while a send runs.
function EmailField({ email, sending, onChange }: { email: string; sending: boolean; onChange: (email: string) => void }) {
  return (
    <Field label="E-mail for an answer">
      <Input type="email" placeholder="Optional" readOnly={sending} value={email} onChange={(e) => onChange(e.target.value)} />
    </Field>
  );
}

function ProblemForm({ crash }: { crash: boolean }) {
  const [open] = useState<OpenItem | null>(() => currentOpenItem());
  const [description, setDescription] = useState("");
  const [email, setEmail] = useState("");
  const [attach, setAttach] = useState(true);
  const [phase, setPhase] = useState<Phase>("editing");
  const [error, setError] = useState<string | null>(null);
  const computer = currentComputerWord();
  const system = currentSystemName();
  // "your PC's model, Windows", but "this computer's model, Linux"
  const whose = computer === "computer" ? "this computer" : `your ${computer}`;
  const form = () => buildSendRequest({ description, email, attach, crash }, open);
  const ready = crash || description.trim() !== "";

  const send = () => {
    if (!ready || phase === "sending") return;
    setPhase("sending");
    sendThen(invoke("report_send", { request: form() as never }), "report", (text) => {
      setPhase("failed");
      setError(text);
    });
  };

  return (
    <>
      <Heading
        icon={<MessageSquareWarningIcon />}
        title={crash ? "Report a Crash" : "Report a Problem"}
        line={crash ? "The crash report goes along." : "It goes to Quavelin's developer."}
      />
      <Field label={crash ? "What were you doing? (optional)" : "What happened?"}>
        <Textarea
          rows={5}
          autoFocus
          readOnly={phase === "sending"}
          maxChars={5000}
          value={description}
          onChange={(event) => setDescription(event.target.value)}
        />
      </Field>
      {open?.label && (
        <label className="flex items-center gap-2 text-callout">
          <Checkbox {...noUsage} checked={attach} disabled={phase === "sending"} onCheckedChange={(v) => setAttach(v)} />
          {open.label}
        </label>
      )}
      <EmailField email={email} sending={phase === "sending"} onChange={setEmail} />
      <p className="m-0 text-footnote text-text-3">
        Your description, the last 200 lines of Quavelin's log, Quavelin's settings and those of what is open, and {whose}'s
        model, {system}, displays and audio devices. <Preview request={form} />
      </p>
      <p className="m-0 text-footnote text-text-3">
        Nothing else leaves this {computer}: not your library, not your name, not your {computer}'s name.
      </p>
      {phase === "failed" && error && (
        <p role="alert" className="m-0 text-callout text-bad">
          {error}
        </p>
      )}
      <Buttons phase={phase} ready={ready} onCancel={() => closeProblem(crash)} onSend={send} />
    </>
  );
}

function closeProblem(crash: boolean): void {
  if (!closeReportDialog()) return;
  if (crash) {
    invoke("crash_dismiss")
      .then(() => queryClient.setQueryData(["crash"], null))
      .catch(() => undefined);
  }
}

export function ProblemReportDialog() {
  const opening = reportDialog.use();
  return (
    <Dialog open={opening !== null} onOpenChange={(next) => !next && opening && closeProblem(opening.crash)}>
      <DialogContent showCloseButton={false} className="max-h-[calc(100dvh-2rem)] gap-3 overflow-y-auto wide:max-w-[520px]">
        {opening && <ProblemForm key={opening.opening} crash={opening.crash} />}
      </DialogContent>
    </Dialog>
  );
}

function FeatureForm() {
  const [description, setDescription] = useState("");
  const [email, setEmail] = useState("");
  const [phase, setPhase] = useState<Phase>("editing");
  const [error, setError] = useState<string | null>(null);
  const ready = description.trim() !== "";
  const send = () => {
    if (!ready || phase === "sending") return;
    setPhase("sending");
    sendThen(invoke("feature_request_send", { description, email }), "request", (text) => {
      setPhase("failed");
      setError(text);
    });
  };
  return (
    <>
      <Heading icon={<LightbulbIcon />} title="Request a Feature" />
      <Field label="What should Quavelin be able to do?">
        <Textarea
          rows={5}
          autoFocus
          readOnly={phase === "sending"}
          value={description}
          onChange={(event) => setDescription(cutUnits(event.target.value, 2000))}
        />
      </Field>
      <EmailField email={email} sending={phase === "sending"} onChange={setEmail} />
      <p className="m-0 text-footnote text-text-3">
        Your text goes to Quavelin's developer, with the versions of Quavelin and {currentSystemName()} and a random id of this
        installation. Nothing about you, your {currentComputerWord()} or your library.
      </p>
      {phase === "failed" && error && (
        <p role="alert" className="m-0 text-callout text-bad">
          {error}
        </p>
      )}
      <Buttons phase={phase} ready={ready} onCancel={() => closeFeatureRequestDialog()} onSend={send} />
    </>
  );
}

export function FeatureRequestDialog() {
  const opening = featureDialog.use();
  return (
    <Dialog open={opening !== null} onOpenChange={(next) => !next && closeFeatureRequestDialog()}>
      <DialogContent showCloseButton={false} className="max-h-[calc(100dvh-2rem)] gap-3 overflow-y-auto wide:max-w-[520px]">
        {opening !== null && <FeatureForm key={opening} />}
      </DialogContent>
    </Dialog>
  );
}

function Notice({ text }: { text: string }) {
  return (
    <div role="status" className="fixed right-4 bottom-4 z-50 rounded-lg bg-surface-3 px-3 py-2 text-callout text-text hairline">
      {text}
    </div>
  );
}

export function ReportNotices() {
  const report = reportNotice.use();
  const request = requestNotice.use();
  useEffect(() => undefined, []);
  return (
    <>
      {report !== null && <Notice text="Report sent - thank you" />}
      {request !== null && <Notice text="Request sent - thank you" />}
    </>
  );
}
