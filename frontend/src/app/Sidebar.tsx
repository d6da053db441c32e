import { BugIcon, LightbulbIcon, PackageOpenIcon, PanelLeftIcon, SettingsIcon, UserRoundIcon } from "lucide-react";
import type { ReactNode } from "react";
import { BrandMark, screenIcons } from "../kit/brand";
import { classNames } from "../kit/classNames";
import { LabelledTooltip } from "../kit/tooltip";
import { openFeatureRequest, openProblemReport } from "../features/reports";
import { hasFeature, leaveTo, navigate, type Destination } from "../services/navigation";
import { destinationLabels, sidebarGroups } from "./routes";
import { noUsage, usageAttrs } from "../services/usage";

interface SidebarProps {
  current: Destination;
  collapsed: boolean;
  onToggle: () => void;
  onAccount: () => void;
  onSettings: () => void;
}

function SidebarLink({
  destination,
  current,
  collapsed,
  children,
}: {
  destination: Exclude<Destination, "licences">;
  current: Destination;
  collapsed: boolean;
  children?: ReactNode;
}) {
  const Icon = screenIcons[destination];
  const label = destinationLabels[destination];
  const active = destination === current;
  const link = (
    <a
      href={`#/${destination}`}
      aria-current={active ? "page" : undefined}
      aria-label={collapsed ? label : undefined}
      draggable={false}
      {...usageAttrs("sidebar.go", destination)}
      className={classNames(
        "group flex h-8 items-center gap-2.5 rounded-md px-2.5 text-body font-medium text-text-2 no-underline outline-none transition-colors duration-100 hover:bg-hover hover:text-text focus-visible:shadow-[0_0_0_2px_var(--ring)] compact:h-7",
        active && "bg-pressed text-text",
        collapsed && "justify-center px-0",
      )}
      onClick={(event) => {
        event.preventDefault();
        leaveTo({ destination, rest: [] }, () => navigate(destination));
      }}
    >
      <Icon className={classNames("size-[18px] shrink-0", active ? "text-brand" : "text-text-3 group-hover:text-text-2")} />
      {!collapsed && <span className="truncate">{label}</span>}
      {!collapsed && children}
    </a>
  );
  return collapsed ? (
    <LabelledTooltip label={label} side="right">
      {link}
    </LabelledTooltip>
  ) : (
    link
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
  const button = (
    <button
      type="button"
      {...(usage === null ? noUsage : usageAttrs(usage))}
      aria-label={collapsed ? label : undefined}
      className={classNames(
        "flex h-8 w-full items-center gap-2.5 rounded-md px-2.5 text-callout font-medium text-text-3 outline-none transition-colors duration-100 hover:bg-hover hover:text-text focus-visible:shadow-[0_0_0_2px_var(--ring)] compact:h-7 [&_svg]:size-4 [&_svg]:shrink-0",
        collapsed && "justify-center px-0",
      )}
      onClick={onClick}
    >
      {icon}
      {!collapsed && <span className="truncate">{label}</span>}
    </button>
  );
  return collapsed ? (
    <LabelledTooltip label={label} side="right">
      {button}
    </LabelledTooltip>
  ) : (
    button
  );
}

export function Sidebar({ current, collapsed, onToggle, onAccount, onSettings }: SidebarProps) {
  return (
    <nav aria-label="Sidebar" className="flex h-full min-h-0 flex-col overflow-hidden border-r border-border-soft bg-sidebar">
      <div
        className={classNames(
          "flex h-14 shrink-0 items-center px-4 compact:h-12",
          collapsed ? "justify-center px-0" : "justify-between",
        )}
      >
        {!collapsed && <BrandMark className="text-text" />}
        <LabelledTooltip label={collapsed ? "Expand Sidebar" : "Collapse Sidebar"} keys="Control+Command+S" side="right">
          <button
            type="button"
            aria-label={collapsed ? "Expand Sidebar" : "Collapse Sidebar"}
            {...usageAttrs("sidebar.toggle")}
            className="flex size-7 items-center justify-center rounded-md text-text-3 outline-none hover:bg-hover hover:text-text focus-visible:shadow-[0_0_0_2px_var(--ring)]"
            onClick={onToggle}
          >
            <PanelLeftIcon className="size-4" />
          </button>
        </LabelledTooltip>
      </div>
      <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-2.5 pb-3 compact:gap-2.5">
        {sidebarGroups.map((group) => (
          <div key={group.heading ?? "main"} className="flex flex-col gap-0.5">
            {group.heading !== null &&
              (collapsed ? (
                <div className="mx-3 my-1.5 h-px bg-border-soft" />
              ) : (
                <div className="px-2.5 pt-1 pb-1 text-caption font-medium tracking-caps text-text-4 uppercase">
                  {group.heading}
                </div>
              ))}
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
      </div>
      <div className="flex shrink-0 flex-col gap-0.5 border-t border-border-soft px-2.5 py-2.5 compact:py-1.5">
        <SidebarButton
          icon={<BugIcon />}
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
        {hasFeature("account") && (
          <SidebarButton
            icon={<UserRoundIcon />}
            label="Account"
            collapsed={collapsed}
            usage="account.open"
            onClick={onAccount}
          />
        )}
        {hasFeature("marketplace") && (
          <a
            href="#/store"
            aria-current={current === "store" ? "page" : undefined}
            aria-label={collapsed ? "Browse Marketplace" : undefined}
            {...usageAttrs("sidebar.go", "store")}
            className={classNames(
              "mt-1 flex h-12 items-center gap-2.5 rounded-lg border border-brand/60 px-2.5 text-brand no-underline outline-none hover:bg-brand-soft focus-visible:shadow-[0_0_0_2px_var(--ring)]",
              collapsed && "justify-center px-0",
            )}
            onClick={(event) => {
              event.preventDefault();
              leaveTo({ destination: "store", rest: [] }, () => navigate("store"));
            }}
          >
            <PackageOpenIcon className="size-[18px] shrink-0" />
            {!collapsed && (
              <span className="flex min-w-0 flex-col leading-tight">
                <span className="truncate text-callout font-semibold">Browse Marketplace</span>
                <span className="truncate text-caption text-text-3">Exercises, licks, drum loops</span>
              </span>
            )}
          </a>
        )}
      </div>
    </nav>
  );
}
