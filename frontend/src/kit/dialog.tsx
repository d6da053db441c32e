import { Dialog as DialogPrimitive } from "@base-ui/react/dialog";
import { AlertDialog as AlertPrimitive } from "@base-ui/react/alert-dialog";
import { XIcon } from "lucide-react";
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type ComponentProps,
  type ReactNode,
  type RefObject,
} from "react";
import { Button } from "./button";
import { classNames } from "./classNames";
import { screenFocusTarget } from "./focus-return";

const overlayClass =
  "fixed inset-0 z-50 bg-black/10 transition-opacity duration-100 data-starting-style:opacity-0 data-ending-style:opacity-0";

// The page behind an open dialog is blurred by a filter on the app's root (index.css) rather than
// by the overlay's backdrop filter: a window without a GPU paints without compositing, where a
// backdrop filter draws nothing and a plain filter still works. Counted, since dialogs can stack.
let shownBackdrops = 0;
function BlurBehind() {
  useEffect(() => {
    shownBackdrops += 1;
    document.documentElement.toggleAttribute("data-dialog-shown", true);
    return () => {
      shownBackdrops -= 1;
      document.documentElement.toggleAttribute("data-dialog-shown", shownBackdrops > 0);
    };
  }, []);
  return null;
}
// The control that had the focus when a dialog opened, where the focus goes back when it closes.
// The dialog primitive looks for it only once the popup is in the page, after a field in the popup
// has taken the focus (autoFocus), so a dialog opened without its trigger (from a request queue, a
// screen's own state) lost its way back and the focus fell into the screen. Read here while the
// popup first renders, before anything in it is focused. A dialog given its own final focus keeps
// it; an opener gone from the page leaves the primitive's own choice. A dialog opened while nothing
// had the focus (from the application menu) gives it to the screen, where its keys are, rather than
// to the primitive's choice, the sidebar's first button, which would then take Space. One closing
// as another opens leaves the focus with the new one.
function useOpenerReturn<F>(finalFocus: F | undefined) {
  const opener = useRef<Element | null>(null);
  const backToOpener = useCallback(() => {
    // another dialog opened as this one went (the notes after the welcome): the focus stays there
    const holder = document.activeElement?.closest("[role=dialog], [role=alertdialog]");
    if (holder?.hasAttribute("data-open")) return false;
    const element = opener.current;
    if (element === null || element === document.body || element === document.documentElement) return screenFocusTarget() ?? true;
    return element instanceof HTMLElement && element.isConnected && element.closest("[inert], [hidden]") === null
      ? element
      : true;
  }, []);
  const mark = <OpenedFrom openerRef={opener} />;
  return { mark, finalFocus: finalFocus ?? backToOpener };
}

function OpenedFrom({ openerRef }: { openerRef: RefObject<Element | null> }) {
  const [from] = useState(() => (typeof document === "undefined" ? null : document.activeElement));
  useLayoutEffect(() => {
    openerRef.current = from;
  }, [openerRef, from]);
  return null;
}

const popupClass =
  "popup-motion fixed top-1/2 left-1/2 z-50 grid w-[calc(100%-2rem)] -translate-x-1/2 -translate-y-1/2 gap-4 rounded-xl bg-surface-3 p-4 text-body text-text hairline outline-none";

export function Dialog(props: ComponentProps<typeof DialogPrimitive.Root>) {
  return <DialogPrimitive.Root data-slot="dialog" {...props} />;
}

export function DialogTrigger(props: ComponentProps<typeof DialogPrimitive.Trigger>) {
  return <DialogPrimitive.Trigger data-slot="dialog-trigger" {...props} />;
}

export function DialogClose(props: ComponentProps<typeof DialogPrimitive.Close>) {
  return <DialogPrimitive.Close data-slot="dialog-close" {...props} />;
}

type ContentProps = Omit<ComponentProps<typeof DialogPrimitive.Popup>, "className"> & {
  className?: string;
  showCloseButton?: boolean;
  children?: ReactNode;
};

export function DialogContent({ className, showCloseButton = true, children, finalFocus, ...props }: ContentProps) {
  const back = useOpenerReturn(finalFocus);
  return (
    <DialogPrimitive.Portal data-slot="dialog-portal">
      <DialogPrimitive.Backdrop data-slot="dialog-overlay" className={overlayClass}>
        <BlurBehind />
      </DialogPrimitive.Backdrop>
      <DialogPrimitive.Popup
        data-slot="dialog-content"
        className={classNames(popupClass, "wide:max-w-sm", className)}
        finalFocus={back.finalFocus}
        {...props}
      >
        {back.mark}
        {children}
        {showCloseButton && (
          <DialogPrimitive.Close
            data-slot="dialog-close"
            render={<Button variant="ghost" size="icon-sm" className="absolute top-2 right-2" />}
          >
            <XIcon />
            <span className="sr-only">Close</span>
          </DialogPrimitive.Close>
        )}
      </DialogPrimitive.Popup>
    </DialogPrimitive.Portal>
  );
}

export function DialogHeader({ className, ...props }: ComponentProps<"div">) {
  return <div data-slot="dialog-header" className={classNames("flex flex-col gap-2", className)} {...props} />;
}

export function DialogFooter({
  className,
  showCloseButton = false,
  children,
  ...props
}: ComponentProps<"div"> & { showCloseButton?: boolean }) {
  return (
    <div
      data-slot="dialog-footer"
      className={classNames(
        "-mx-4 -mb-4 flex flex-col-reverse gap-2 rounded-b-xl border-t border-border-soft bg-surface-2/50 p-4 wide:flex-row wide:justify-end",
        className,
      )}
      {...props}
    >
      {children}
      {showCloseButton && <DialogPrimitive.Close render={<Button variant="outline" />}>Close</DialogPrimitive.Close>}
    </div>
  );
}

export function DialogTitle({
  className,
  ...props
}: Omit<ComponentProps<typeof DialogPrimitive.Title>, "className"> & { className?: string }) {
  return (
    <DialogPrimitive.Title
      data-slot="dialog-title"
      className={classNames("m-0 font-heading text-title leading-none font-semibold", className)}
      {...props}
    />
  );
}

export function DialogDescription({
  className,
  ...props
}: Omit<ComponentProps<typeof DialogPrimitive.Description>, "className"> & { className?: string }) {
  return (
    <DialogPrimitive.Description
      data-slot="dialog-description"
      className={classNames(
        "m-0 text-body text-text-3 [&_a]:underline [&_a]:underline-offset-3 [&_a:hover]:text-text",
        className,
      )}
      {...props}
    />
  );
}

export function AlertDialog(props: ComponentProps<typeof AlertPrimitive.Root>) {
  return <AlertPrimitive.Root data-slot="alert-dialog" {...props} />;
}

export function AlertDialogContent({
  className,
  size = "default",
  children,
  finalFocus,
  ...props
}: Omit<ComponentProps<typeof AlertPrimitive.Popup>, "className"> & { className?: string; size?: "default" | "sm" }) {
  const back = useOpenerReturn(finalFocus);
  return (
    <AlertPrimitive.Portal data-slot="alert-dialog-portal">
      <AlertPrimitive.Backdrop data-slot="alert-dialog-overlay" className={overlayClass}>
        <BlurBehind />
      </AlertPrimitive.Backdrop>
      <AlertPrimitive.Popup
        data-slot="alert-dialog-content"
        data-size={size}
        className={classNames(popupClass, "group/alert max-w-xs", size === "default" && "wide:max-w-sm", className)}
        finalFocus={back.finalFocus}
        {...props}
      >
        {back.mark}
        {children}
      </AlertPrimitive.Popup>
    </AlertPrimitive.Portal>
  );
}

export function AlertDialogHeader({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="alert-dialog-header"
      className={classNames(
        "grid place-items-center gap-2 text-center wide:group-data-[size=default]/alert:place-items-start wide:group-data-[size=default]/alert:text-left",
        className,
      )}
      {...props}
    />
  );
}

export function AlertDialogFooter({ className, ...props }: ComponentProps<"div">) {
  return (
    <div
      data-slot="alert-dialog-footer"
      className={classNames(
        "-mx-4 -mb-4 flex flex-col-reverse gap-2 rounded-b-xl border-t border-border-soft bg-surface-2/50 p-4 wide:flex-row wide:justify-end group-data-[size=sm]/alert:grid group-data-[size=sm]/alert:grid-cols-2",
        className,
      )}
      {...props}
    />
  );
}

export function AlertDialogTitle({
  className,
  ...props
}: Omit<ComponentProps<typeof AlertPrimitive.Title>, "className"> & { className?: string }) {
  return (
    <AlertPrimitive.Title
      data-slot="alert-dialog-title"
      className={classNames("m-0 font-heading text-title font-semibold", className)}
      {...props}
    />
  );
}

export function AlertDialogDescription({
  className,
  ...props
}: Omit<ComponentProps<typeof AlertPrimitive.Description>, "className"> & { className?: string }) {
  return (
    <AlertPrimitive.Description
      data-slot="alert-dialog-description"
      className={classNames("m-0 text-body text-text-3 text-balance medium:text-pretty", className)}
      {...props}
    />
  );
}

export function AlertDialogAction({ className, ...props }: ComponentProps<typeof Button>) {
  return <Button data-slot="alert-dialog-action" className={className} {...props} />;
}

export function AlertDialogCancel({
  variant = "outline",
  size = "default",
  className,
  children,
  ...props
}: Omit<ComponentProps<typeof AlertPrimitive.Close>, "className"> & {
  className?: string;
  variant?: ComponentProps<typeof Button>["variant"];
  size?: ComponentProps<typeof Button>["size"];
}) {
  return (
    <AlertPrimitive.Close
      data-slot="alert-dialog-cancel"
      render={<Button variant={variant} size={size} className={className} />}
      {...props}
    >
      {children}
    </AlertPrimitive.Close>
  );
}
