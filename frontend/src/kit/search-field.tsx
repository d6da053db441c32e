import { SearchIcon, XIcon } from "lucide-react";
import type { Ref } from "react";
import { recordControlUse, usageAttrs } from "../services/usage";
import { classNames } from "./classNames";
import { inputClass } from "./input";

export interface SearchFieldProps {
  value: string;
  onChange: (value: string) => void;
  label: string;
  usage: string;
  inputRef?: Ref<HTMLInputElement>;
  className?: string;
}

export function SearchField({ value, onChange, label, usage, inputRef, className }: SearchFieldProps) {
  return (
    <div className={classNames("relative w-full", className)}>
      <SearchIcon className="pointer-events-none absolute top-1/2 left-2.5 size-3.5 -translate-y-1/2 text-text-3" />
      <input
        ref={inputRef}
        data-slot="input"
        type="search"
        placeholder={label}
        aria-label={label}
        className={classNames(inputClass, "pl-8 [&::-webkit-search-cancel-button]:hidden", value === "" ? "pr-2" : "pr-7")}
        value={value}
        onChange={(event) => {
          if (value === "" && event.target.value !== "") recordControlUse(usage, "button");
          onChange(event.target.value);
        }}
        onKeyDown={(event) => {
          if (event.key !== "Escape" || value === "") return;
          event.preventDefault();
          event.stopPropagation();
          event.nativeEvent.stopImmediatePropagation();
          recordControlUse(usage, "shortcut", { option: "clear" });
          onChange("");
        }}
      />
      {value !== "" && (
        <button
          type="button"
          aria-label="Clear search"
          {...usageAttrs(usage, "clear")}
          className="absolute top-1/2 right-1.5 flex size-5 -translate-y-1/2 items-center justify-center rounded-full text-text-3 outline-none hover:text-text focus-visible:shadow-[0_0_0_2px_var(--ring)]"
          onClick={() => onChange("")}
        >
          <XIcon className="size-3.5" />
        </button>
      )}
    </div>
  );
}
