import { useEffect, useRef, useState } from "react";
import { appIcon } from "../kit/brand";
import { Button } from "../kit/button";
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from "../kit/collapsible";
import { Switch } from "../kit/switch";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "../kit/dialog";
import { PrivacyNoticeLine } from "../features/settings/privacy";
import type { SharingAnswer } from "../bridge/records";
import { consentSwitches, useAnswerSharing, useSharingState } from "../services/sharing";
import { noUsage } from "../services/usage";

const declined = { errorReports: false, usageStatistics: false };
const accepted = { errorReports: true, usageStatistics: true };

export function WelcomeDialog() {
  const state = useSharingState();
  const answer = useAnswerSharing();
  const [choosing, setChoosing] = useState(false);
  const [choices, setChoices] = useState({ ...declined });
  const popup = useRef<HTMLDivElement>(null);
  const firstSwitch = useRef<HTMLButtonElement>(null);
  const open = state !== undefined && state.available && !state.asked;

  useEffect(() => {
    if (choosing) firstSwitch.current?.focus({ preventScroll: true });
  }, [choosing]);

  const send = (values: Required<SharingAnswer>) => answer.mutate(values);

  return (
    <Dialog open={open} onOpenChange={(next) => !next && send(declined)}>
      <DialogContent
        ref={popup}
        showCloseButton={false}
        initialFocus={popup}
        className="gap-0 overflow-hidden p-0 w-[calc(100%-2rem)] wide:max-w-[480px]"
      >
        <section className="relative flex flex-col items-center gap-3 px-8 pt-10 pb-8 text-center">
          <div
            aria-hidden="true"
            className="welcome-glow pointer-events-none absolute -top-32 left-1/2 size-[380px] -translate-x-1/2 rounded-full"
          />
          <img src={appIcon} alt="" className="welcome-mark relative h-[72px] w-auto" draggable={false} />
          <DialogTitle className="rise rise-4 relative mt-1 font-heading text-large-title leading-tight font-bold tracking-display">
            Welcome to Quavelin
          </DialogTitle>
          <p className="rise rise-6 relative m-0 text-body leading-[1.625] text-text-2">
            Play along with tabs, build your daily practice routines, learn music theory and watch your progress grow.
          </p>
        </section>
        <Collapsible
          open={choosing}
          onOpenChange={(next) => next && setChoosing(true)}
          className="flex flex-col gap-4 border-t border-border-soft bg-surface-2/40 px-6 pt-5 pb-6"
        >
          <div className="flex flex-col gap-0.5">
            <h2 className="m-0 text-heading font-semibold">Help me make Quavelin better</h2>
            <DialogDescription className="text-callout text-text-2">
              Error reports show me what broke, so I can fix it. Usage statistics show me which features get used, so I know what
              to build next.
            </DialogDescription>
          </div>
          <CollapsibleContent className="collapsible-panel">
            <div className="rounded-xl border border-border-soft bg-surface-2 px-[18px]">
              {consentSwitches.map((entry, index) => (
                <label
                  key={entry.key}
                  className={
                    "flex items-center justify-between gap-6 py-[13px] text-body" +
                    (index < consentSwitches.length - 1 ? " border-b border-border-soft" : "")
                  }
                >
                  {entry.label}
                  <Switch
                    ref={index === 0 ? firstSwitch : undefined}
                    aria-label={entry.label}
                    {...noUsage}
                    checked={choices[entry.key]}
                    onCheckedChange={(checked) => setChoices((now) => ({ ...now, [entry.key]: checked }))}
                  />
                </label>
              ))}
            </div>
          </CollapsibleContent>
          <PrivacyNoticeLine small>You can change this at any time in Settings › Privacy.</PrivacyNoticeLine>
          <div className="flex items-center justify-end gap-2">
            {!choosing && (
              <CollapsibleTrigger
                {...noUsage}
                className="mr-auto h-auto rounded-sm p-0 text-callout font-normal text-text-3 outline-none hover:text-text-2 focus-visible:shadow-[0_0_0_2px_var(--ring)]"
              >
                Choose…
              </CollapsibleTrigger>
            )}
            <div className="grid grid-cols-2 gap-2">
              <Button variant="brand-outline" size="cta" {...noUsage} onClick={() => send(declined)}>
                Decline
              </Button>
              <Button variant="brand-outline" size="cta" {...noUsage} onClick={() => send(choosing ? choices : accepted)}>
                Let’s Rock
              </Button>
            </div>
          </div>
        </Collapsible>
      </DialogContent>
    </Dialog>
  );
}
