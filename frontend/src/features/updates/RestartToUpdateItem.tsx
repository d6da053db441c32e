// The sidebar's "Restart to Update" item, shown while an update is installed.
import { RefreshCwIcon } from "lucide-react";
import { classNames } from "../../kit/classNames";
import { LabelledTooltip } from "../../kit/tooltip";
import { usageAttrs } from "../../services/usage";
import { restartToUpdate, useUpdateState } from "./updates";

export function RestartToUpdateItem({ collapsed }: { collapsed: boolean }) {
  const state = useUpdateState();
  if (state.kind !== "installed") return null;
  const button = (
    <button
      type="button"
      {...usageAttrs("updates.restart")}
      aria-label={collapsed ? "Restart to Update" : undefined}
      className="flex h-11 w-full items-center gap-2.5 overflow-hidden rounded-md px-2.5 text-left outline-none hover:bg-hover focus-visible:shadow-[0_0_0_2px_var(--ring)]"
      onClick={restartToUpdate}
    >
      <RefreshCwIcon className="size-[18px] shrink-0 text-brand" />
      <span className={classNames("sidebar-fade flex min-w-0 flex-col leading-tight", collapsed && "faded")}>
        <span className="truncate text-callout font-semibold text-text">Restart to Update</span>
        <span className="truncate text-caption text-text-3">Version {state.version}</span>
      </span>
    </button>
  );
  return collapsed ? (
    <LabelledTooltip label="Restart to Update" side="right">
      {button}
    </LabelledTooltip>
  ) : (
    button
  );
}
