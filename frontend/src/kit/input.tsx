import type { ChangeEvent, ComponentProps } from "react";
import { fitChars } from "./chars";
import { classNames } from "./classNames";

export const inputClass =
  "h-[34px] w-full min-w-0 rounded-md border border-border-strong bg-surface-2 px-3 text-body text-text outline-none placeholder:text-text-4 focus-visible:shadow-[0_0_0_2px_var(--ring)] focus-visible:outline-none disabled:pointer-events-none disabled:opacity-50 aria-invalid:border-bad";

// `maxChars` limits the text as maxLength would, but in characters, as the back end counts them.
interface Limited {
  maxChars?: number;
}

type Field = HTMLInputElement | HTMLTextAreaElement;

// The change handler that keeps a field within its characters: an edit past the limit is cut to
// what fits before the owner sees it. `value` is the field's text before the edit (a field without
// one is taken as empty, and an edit past the limit then keeps its first characters).
export function limitChars<E extends Field>(
  maxChars: number | undefined,
  value: unknown,
  onChange: ((event: ChangeEvent<E>) => void) | undefined,
): ((event: ChangeEvent<E>) => void) | undefined {
  if (maxChars === undefined) return onChange;
  return (event) => {
    const field = event.target;
    const { text, caret } = fitChars(typeof value === "string" ? value : "", field.value, maxChars);
    if (text !== field.value) {
      field.value = text;
      if (caret >= 0) field.setSelectionRange(caret, caret);
    }
    onChange?.(event);
  };
}

export function Input({ className, maxChars, onChange, ...props }: ComponentProps<"input"> & Limited) {
  const change = limitChars(maxChars, props.value, onChange);
  return <input data-slot="input" className={classNames(inputClass, className)} onChange={change} {...props} />;
}

export function Textarea({ className, maxChars, onChange, ...props }: ComponentProps<"textarea"> & Limited) {
  const change = limitChars(maxChars, props.value, onChange);
  return (
    <textarea
      data-slot="textarea"
      className={classNames(inputClass, "h-auto resize-none py-2 leading-[1.45]", className)}
      onChange={change}
      {...props}
    />
  );
}
