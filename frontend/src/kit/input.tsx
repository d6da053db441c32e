import type { ComponentProps } from "react";
import { classNames } from "./classNames";

export const inputClass =
  "h-[34px] w-full min-w-0 rounded-md border border-border-strong bg-surface-2 px-3 text-body text-text outline-none placeholder:text-text-4 focus-visible:shadow-[0_0_0_2px_var(--ring)] focus-visible:outline-none disabled:pointer-events-none disabled:opacity-50 aria-invalid:border-bad";

export function Input({ className, ...props }: ComponentProps<"input">) {
  return <input data-slot="input" className={classNames(inputClass, className)} {...props} />;
}

export function Textarea({ className, ...props }: ComponentProps<"textarea">) {
  return (
    <textarea
      data-slot="textarea"
      className={classNames(inputClass, "h-auto resize-none py-2 leading-[1.45]", className)}
      {...props}
    />
  );
}
