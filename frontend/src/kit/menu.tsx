import { Menu as MenuPrimitive } from "@base-ui/react/menu";
import { ContextMenu as ContextPrimitive } from "@base-ui/react/context-menu";
import { CheckIcon, ChevronRightIcon } from "lucide-react";
import { useCallback, useRef, type ComponentProps } from "react";
import { classNames, type Classed } from "./classNames";

const contentClass =
  "popup-motion max-h-[var(--available-height)] overflow-y-auto rounded-lg bg-surface-3 p-1 text-body text-text shadow-md hairline outline-none";
const itemClass =
  "relative flex items-center rounded-md px-1.5 py-1 outline-none select-none data-highlighted:bg-pressed data-highlighted:text-text data-disabled:pointer-events-none data-disabled:opacity-50 data-[variant=destructive]:text-bad-text data-[variant=destructive]:data-highlighted:bg-bad/20 [&_svg:not([class*='size-'])]:size-4 data-inset:pl-7";

export function DropdownMenu(props: ComponentProps<typeof MenuPrimitive.Root>) {
  return <MenuPrimitive.Root data-slot="dropdown-menu" {...props} />;
}
export function DropdownMenuTrigger(props: ComponentProps<typeof MenuPrimitive.Trigger>) {
  return <MenuPrimitive.Trigger data-slot="dropdown-menu-trigger" {...props} />;
}

export function DropdownMenuContent({
  className,
  side = "bottom",
  sideOffset = 4,
  align = "start",
  alignOffset = 0,
  ...props
}: Classed<ComponentProps<typeof MenuPrimitive.Popup>> & {
  side?: "top" | "bottom" | "left" | "right";
  sideOffset?: number;
  align?: "start" | "center" | "end";
  alignOffset?: number;
}) {
  return (
    <MenuPrimitive.Portal>
      <MenuPrimitive.Positioner
        side={side}
        sideOffset={sideOffset}
        align={align}
        alignOffset={alignOffset}
        className="z-[60] outline-none"
      >
        <MenuPrimitive.Popup
          data-slot="dropdown-menu-content"
          className={classNames(contentClass, "min-w-[max(var(--anchor-width),8rem)]", className)}
          {...props}
        />
      </MenuPrimitive.Positioner>
    </MenuPrimitive.Portal>
  );
}

export function DropdownMenuGroup(props: ComponentProps<typeof MenuPrimitive.Group>) {
  return <MenuPrimitive.Group data-slot="dropdown-menu-group" {...props} />;
}
export function DropdownMenuLabel({ className, ...props }: Classed<ComponentProps<typeof MenuPrimitive.GroupLabel>>) {
  return (
    <MenuPrimitive.GroupLabel
      data-slot="dropdown-menu-label"
      className={classNames("px-1.5 py-1 text-caption font-medium text-brand-light", className)}
      {...props}
    />
  );
}

export function DropdownMenuItem({
  className,
  inset,
  variant = "default",
  ...props
}: Classed<ComponentProps<typeof MenuPrimitive.Item>> & { inset?: boolean; variant?: "default" | "destructive" }) {
  return (
    <MenuPrimitive.Item
      data-slot="dropdown-menu-item"
      data-variant={variant}
      data-inset={inset ? "" : undefined}
      className={classNames(itemClass, "gap-1.5", className)}
      {...props}
    />
  );
}

export function DropdownMenuRadioGroup(props: ComponentProps<typeof MenuPrimitive.RadioGroup>) {
  return <MenuPrimitive.RadioGroup data-slot="dropdown-menu-radio-group" {...props} />;
}

export function DropdownMenuRadioItem({
  className,
  children,
  ...props
}: Classed<ComponentProps<typeof MenuPrimitive.RadioItem>>) {
  return (
    <MenuPrimitive.RadioItem
      data-slot="dropdown-menu-radio-item"
      className={classNames(itemClass, "gap-1.5 pr-8", className)}
      {...props}
    >
      {children}
      <MenuPrimitive.RadioItemIndicator
        data-slot="dropdown-menu-radio-item-indicator"
        className="absolute right-2 flex items-center"
      >
        <CheckIcon className="size-4" />
      </MenuPrimitive.RadioItemIndicator>
    </MenuPrimitive.RadioItem>
  );
}

export function DropdownMenuSeparator({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      role="separator"
      data-slot="dropdown-menu-separator"
      className={classNames("-mx-1 my-1 h-px bg-border-soft", className)}
      {...props}
    />
  );
}

export function DropdownMenuSub(props: ComponentProps<typeof MenuPrimitive.SubmenuRoot>) {
  return <MenuPrimitive.SubmenuRoot data-slot="dropdown-menu-sub" {...props} />;
}
export function DropdownMenuSubTrigger({
  className,
  children,
  ...props
}: Classed<ComponentProps<typeof MenuPrimitive.SubmenuTrigger>>) {
  return (
    <MenuPrimitive.SubmenuTrigger
      data-slot="dropdown-menu-sub-trigger"
      className={classNames(itemClass, "gap-1.5 data-popup-open:bg-pressed", className)}
      {...props}
    >
      {children}
      <ChevronRightIcon className="ml-auto size-4" />
    </MenuPrimitive.SubmenuTrigger>
  );
}
export function DropdownMenuSubContent({ className, ...props }: Classed<ComponentProps<typeof MenuPrimitive.Popup>>) {
  return (
    <MenuPrimitive.Portal>
      <MenuPrimitive.Positioner side="right" sideOffset={0} align="start" alignOffset={-3} className="z-[60] outline-none">
        <MenuPrimitive.Popup
          data-slot="dropdown-menu-sub-content"
          className={classNames(contentClass, "min-w-24 shadow-lg", className)}
          {...props}
        />
      </MenuPrimitive.Positioner>
    </MenuPrimitive.Portal>
  );
}

export function ContextMenu(props: ComponentProps<typeof ContextPrimitive.Root>) {
  return <ContextPrimitive.Root data-slot="context-menu" {...props} />;
}
export function ContextMenuTrigger({ className, ...props }: Classed<ComponentProps<typeof ContextPrimitive.Trigger>>) {
  return (
    <ContextPrimitive.Trigger data-slot="context-menu-trigger" className={classNames("select-none", className)} {...props} />
  );
}
export function ContextMenuContent({ className, ...props }: Classed<ComponentProps<typeof ContextPrimitive.Popup>>) {
  return (
    <ContextPrimitive.Portal>
      <ContextPrimitive.Positioner side="right" sideOffset={0} align="start" alignOffset={4} className="z-[60] outline-none">
        <ContextPrimitive.Popup
          data-slot="context-menu-content"
          className={classNames(contentClass, "min-w-36", className)}
          {...props}
        />
      </ContextPrimitive.Positioner>
    </ContextPrimitive.Portal>
  );
}
export function ContextMenuItem({
  className,
  inset,
  variant = "default",
  ...props
}: Classed<ComponentProps<typeof ContextPrimitive.Item>> & { inset?: boolean; variant?: "default" | "destructive" }) {
  return (
    <ContextPrimitive.Item
      data-slot="context-menu-item"
      data-variant={variant}
      data-inset={inset ? "" : undefined}
      className={classNames(itemClass, "gap-2 [&_svg]:text-text-3 data-highlighted:[&_svg]:text-text", className)}
      {...props}
    />
  );
}
export function ContextMenuRadioGroup(props: ComponentProps<typeof ContextPrimitive.RadioGroup>) {
  return <ContextPrimitive.RadioGroup data-slot="context-menu-radio-group" {...props} />;
}
export function ContextMenuRadioItem({
  className,
  children,
  ...props
}: Classed<ComponentProps<typeof ContextPrimitive.RadioItem>>) {
  return (
    <ContextPrimitive.RadioItem
      data-slot="context-menu-radio-item"
      className={classNames(itemClass, "gap-2 pr-8", className)}
      {...props}
    >
      {children}
      <ContextPrimitive.RadioItemIndicator className="absolute right-2 flex items-center">
        <CheckIcon className="size-4" />
      </ContextPrimitive.RadioItemIndicator>
    </ContextPrimitive.RadioItem>
  );
}
export function ContextMenuSeparator({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      role="separator"
      data-slot="context-menu-separator"
      className={classNames("-mx-1 my-1 h-px bg-border-soft", className)}
      {...props}
    />
  );
}
export function ContextMenuShortcut({ className, ...props }: ComponentProps<"span">) {
  return (
    <span
      data-slot="context-menu-shortcut"
      className={classNames("ml-auto text-caption text-text-3 group-data-highlighted:text-text", className)}
      {...props}
    />
  );
}
export function ContextMenuSub(props: ComponentProps<typeof ContextPrimitive.SubmenuRoot>) {
  return <ContextPrimitive.SubmenuRoot data-slot="context-menu-sub" {...props} />;
}
export function ContextMenuSubTrigger({
  className,
  children,
  ...props
}: Classed<ComponentProps<typeof ContextPrimitive.SubmenuTrigger>>) {
  return (
    <ContextPrimitive.SubmenuTrigger
      data-slot="context-menu-sub-trigger"
      className={classNames(itemClass, "gap-2 data-popup-open:bg-pressed", className)}
      {...props}
    >
      {children}
      <ChevronRightIcon className="ml-auto size-4" />
    </ContextPrimitive.SubmenuTrigger>
  );
}
export function ContextMenuSubContent({ className, ...props }: Classed<ComponentProps<typeof ContextPrimitive.Popup>>) {
  return (
    <ContextPrimitive.Portal>
      <ContextPrimitive.Positioner side="right" sideOffset={0} align="start" className="z-[60] outline-none">
        <ContextPrimitive.Popup
          data-slot="context-menu-sub-content"
          className={classNames(contentClass, "shadow-lg", className)}
          {...props}
        />
      </ContextPrimitive.Positioner>
    </ContextPrimitive.Portal>
  );
}

// Runs a menu's chosen action once the menu has finished closing, so a dialog or rename field
// that the action opens takes the focus instead of the menu's trigger.
export function useMenuActionAfterClose(bound?: () => void) {
  const kept = useRef<(() => void) | null>(null);
  const chosen = useRef(false);
  const choose = useCallback(
    (action?: () => void) => {
      kept.current = action ?? bound ?? null;
      chosen.current = kept.current !== null;
    },
    [bound],
  );
  const onOpenChange = useCallback((open: boolean) => {
    if (!open) return;
    kept.current = null;
    chosen.current = false;
  }, []);
  const onOpenChangeComplete = useCallback((open: boolean) => {
    if (open) return;
    const action = kept.current;
    kept.current = null;
    action?.();
  }, []);
  const finalFocus = useCallback(() => !chosen.current, []);
  return { choose, onOpenChange, onOpenChangeComplete, finalFocus };
}
