import {
  LightbulbIcon,
  MessageSquareWarningIcon,
  PackageOpenIcon,
  PanelLeftCloseIcon,
  PanelLeftOpenIcon,
  SettingsIcon,
  UserRoundIcon,
} from "lucide-react";
import type { MouseEvent, ReactNode } from "react";
import { BrandMark, screenIcons } from "../kit/brand";
import { classNames } from "../kit/classNames";
import { LabelledTooltip } from "../kit/tooltip";
import { openFeatureRequest, openProblemReport } from "../features/reports";
import { RestartToUpdateItem } from "../features/updates";
import { hasFeature, leaveTo, navigate, type Destination } from "../services/navigation";
import { currentComputerWord } from "../services/platform";
import { destinationLabels, sidebarGroups } from "./routes";
import { screenChosen } from "./screenFocus";
import { noUsage, usageAttrs } from "../services/usage";

interface SidebarProps {
  current: Destination;
  collapsed: boolean;
  onToggle: () => void;
  onAccount: () => void;
  onSettings: () => void;
}

const itemClass =
  "group flex w-full items-center gap-2.5 overflow-hidden rounded-md px-[11px] outline-none transition-colors duration-100 hover:bg-hover hover:text-text focus-visible:shadow-[0_0_0_2px_var(--ring)]";

// The label of every item: it fades as the sidebar collapses, and the tooltip takes over.
function Label({ collapsed, children }: { collapsed: boolean; children: ReactNode }) {
  return <span className={classNames("sidebar-fade truncate", collapsed && "faded")}>{children}</span>;
}

// Only a collapsed sidebar shows its items' labels as tooltips, on their right.
function Tip({ collapsed, label, children }: { collapsed: boolean; label: string; children: React.ReactElement }) {
  return collapsed ? (
    <LabelledTooltip label={label} side="right">
      {children}
    </LabelledTooltip>
  ) : (
    children
  );
}

// A click asks the navigation guard; the link's own navigation is held back.
function go(destination: Exclude<Destination, "licences">) {
  return (event: MouseEvent) => {
    event.preventDefault();
    leaveTo({ destination, rest: [] }, () => {
      screenChosen(destination);
      navigate(destination);
    });
  };
}

function SidebarLink({
  destination,
  current,
  collapsed,
}: {
  destination: Exclude<Destination, "licences">;
  current: Destination;
  collapsed: boolean;
}) {
  const Icon = screenIcons[destination];
  const label = destinationLabels[destination];
  const active = destination === current;
  return (
    <Tip collapsed={collapsed} label={label}>
      <a
        href={`#/${destination}`}
        aria-current={active ? "page" : undefined}
        aria-label={collapsed ? label : undefined}
        draggable={false}
        {...usageAttrs("sidebar.go", destination)}
        className={classNames(
          itemClass,
          "h-8 text-body font-medium text-text-2 no-underline compact:h-7",
          active && "bg-pressed text-text",
        )}
        onClick={go(destination)}
      >
        <Icon className={classNames("size-[18px] shrink-0", active ? "text-brand" : "text-text-3 group-hover:text-text-2")} />
        <Label collapsed={collapsed}>{label}</Label>
      </a>
    </Tip>
  );
}

function SidebarButton({
  icon,
  label,
  collapsed,
  onClick,
  usage,
}: {
  icon: ReactNode;
  label: string;
  collapsed: boolean;
  onClick: () => void;
  usage: string | null;
}) {
  return (
    <Tip collapsed={collapsed} label={label}>
      <button
        type="button"
        {...(usage === null ? noUsage : usageAttrs(usage))}
        aria-label={collapsed ? label : undefined}
        className={classNames(itemClass, "h-8 text-callout font-medium text-text-3 compact:h-7 [&_svg]:size-4 [&_svg]:shrink-0")}
        onClick={onClick}
      >
        {icon}
        <Label collapsed={collapsed}>{label}</Label>
      </button>
    </Tip>
  );
}

// Both header controls always exist; the one that does not apply is faded, inert and hidden.
function Header({ collapsed, onToggle }: { collapsed: boolean; onToggle: () => void }) {
  const toggleClass =
    "flex size-7 items-center justify-center rounded-md text-text-3 outline-none hover:bg-hover hover:text-text focus-visible:shadow-[0_0_0_2px_var(--ring)]";
  return (
    <div className="relative h-14 shrink-0 border-b border-border-soft compact:h-12">
      <div
        className={classNames(
          "sidebar-fade absolute inset-y-0 left-0 flex w-[231px] items-center justify-between pr-3 pl-4",
          collapsed && "faded",
        )}
        inert={collapsed}
        aria-hidden={collapsed || undefined}
      >
        <BrandMark className="text-text" />
        <LabelledTooltip label="Collapse sidebar" keys="Control+Command+S" side="bottom">
          <button
            type="button"
            aria-label="Collapse sidebar"
            {...usageAttrs("sidebar.toggle")}
            className={toggleClass}
            onClick={onToggle}
          >
            <PanelLeftCloseIcon className="size-4" />
          </button>
        </LabelledTooltip>
      </div>
      <div
        className={classNames(
          "sidebar-fade absolute inset-y-0 left-0 flex w-[60px] items-center justify-center",
          !collapsed && "faded",
        )}
        inert={!collapsed}
        aria-hidden={!collapsed || undefined}
      >
        <LabelledTooltip label="Expand sidebar" keys="Control+Command+S" side="right">
          <button
            type="button"
            aria-label="Expand sidebar"
            {...usageAttrs("sidebar.toggle")}
            className={toggleClass}
            onClick={onToggle}
          >
            <PanelLeftOpenIcon className="size-4" />
          </button>
        </LabelledTooltip>
      </div>
    </div>
  );
}

function StoreButton({ current, collapsed }: { current: Destination; collapsed: boolean }) {
  return (
    <Tip collapsed={collapsed} label="Browse Marketplace">
      <a
        href="#/store"
        aria-current={current === "store" ? "page" : undefined}
        aria-label="Browse Marketplace"
        draggable={false}
        {...usageAttrs("sidebar.go", "store")}
        className={classNames(
          itemClass,
          "mt-1 h-12 rounded-lg border border-brand/60 text-brand no-underline hover:bg-brand-soft",
          current === "store" && "bg-brand-soft",
        )}
        onClick={go("store")}
      >
        <PackageOpenIcon className="size-[18px] shrink-0" />
        <span className={classNames("sidebar-fade flex min-w-0 flex-col leading-tight", collapsed && "faded")}>
          <span className="truncate text-callout font-semibold">Browse Marketplace</span>
          <span className="truncate text-caption text-text-3">Exercises, licks, drum loops</span>
        </span>
      </a>
    </Tip>
  );
}

// No accounts yet: the footer always shows the signed-out state.
function AccountFooter({ collapsed, onAccount }: { collapsed: boolean; onAccount: () => void }) {
  return (
    <div className="flex h-[92px] shrink-0 items-center border-t border-border-soft px-2.5">
      <Tip collapsed={collapsed} label="Not signed in">
        <button
          type="button"
          {...usageAttrs("account.open")}
          aria-label={collapsed ? "Not signed in" : undefined}
          className={classNames(itemClass, "h-14 text-left")}
          onClick={onAccount}
        >
          <span className="flex size-8 shrink-0 items-center justify-center rounded-full bg-surface-3 text-text-3">
            <UserRoundIcon className="size-4" />
          </span>
          <span className={classNames("sidebar-fade flex min-w-0 flex-col leading-tight", collapsed && "faded")}>
            <span className="truncate text-callout font-semibold text-text">Not signed in</span>
            <span className="truncate text-caption text-text-3">Progress stays on this {currentComputerWord()}</span>
          </span>
        </button>
      </Tip>
    </div>
  );
}

export function Sidebar({ current, collapsed, onToggle, onAccount, onSettings }: SidebarProps) {
  return (
    <aside aria-label="Sidebar" className="flex h-full min-h-0 flex-col overflow-hidden border-r border-border-soft bg-sidebar">
      <Header collapsed={collapsed} onToggle={onToggle} />
      <nav aria-label="Destinations" className="flex min-h-0 flex-1 flex-col overflow-x-hidden overflow-y-auto px-2.5 pb-3">
        {sidebarGroups.map((group) => (
          <div key={group.heading ?? "main"} className="flex flex-col gap-0.5">
            <div
              aria-hidden={collapsed || group.heading === null || undefined}
              className={classNames(
                "sidebar-group-head relative shrink-0",
                group.heading === null ? "h-2" : collapsed ? "h-[17px]" : "h-[39px] compact:h-[27px]",
              )}
            >
              {group.heading !== null && (
                <>
                  <div
                    className={classNames("sidebar-fade absolute inset-x-3 top-2 h-px bg-border-soft", !collapsed && "faded")}
                  />
                  <div
                    className={classNames(
                      "sidebar-fade absolute bottom-1 left-2.5 text-caption font-medium tracking-caps whitespace-nowrap text-text-4 uppercase",
                      collapsed && "faded",
                    )}
                  >
                    {group.heading}
                  </div>
                </>
              )}
            </div>
            {group.destinations.map((destination) => (
              <SidebarLink
                key={destination}
                destination={destination as Exclude<Destination, "licences">}
                current={current}
                collapsed={collapsed}
              />
            ))}
          </div>
        ))}
        <div role="separator" className="mx-3 my-3 h-px shrink-0 bg-border-soft compact:my-2" />
        <div className="flex flex-col gap-0.5">
          <SidebarButton
            icon={<MessageSquareWarningIcon />}
            label="Report a Problem"
            collapsed={collapsed}
            usage={null}
            onClick={openProblemReport}
          />
          <SidebarButton
            icon={<LightbulbIcon />}
            label="Request a Feature"
            collapsed={collapsed}
            usage={null}
            onClick={openFeatureRequest}
          />
          <SidebarButton
            icon={<SettingsIcon />}
            label="Settings"
            collapsed={collapsed}
            usage="settings.open"
            onClick={onSettings}
          />
        </div>
      </nav>
      <div className="flex shrink-0 flex-col gap-1 px-2.5 pb-2.5 empty:hidden">
        <RestartToUpdateItem collapsed={collapsed} />
        {hasFeature("marketplace") && <StoreButton current={current} collapsed={collapsed} />}
      </div>
      {hasFeature("account") && <AccountFooter collapsed={collapsed} onAccount={onAccount} />}
    </aside>
  );
}
