import { ArrowUpDownIcon } from "lucide-react";
import { usageAttrs } from "../services/usage";
import { Button } from "./button";
import { DropdownMenu, DropdownMenuContent, DropdownMenuRadioGroup, DropdownMenuRadioItem, DropdownMenuTrigger } from "./menu";

export const sortOptions = [
  { value: "newest", label: "Newest first", short: "Newest" },
  { value: "nameAZ", label: "Name A–Z", short: "A–Z" },
  { value: "nameZA", label: "Name Z–A", short: "Z–A" },
  { value: "lastPlayed", label: "Last played", short: "Last" },
] as const;

export type SortValue = (typeof sortOptions)[number]["value"];

export function SortMenu({ sort, onSort }: { sort: SortValue; onSort: (sort: SortValue) => void }) {
  const current = sortOptions.find((option) => option.value === sort) ?? sortOptions[0];
  return (
    <DropdownMenu>
      <DropdownMenuTrigger
        render={<Button variant="outline" size="toolbar" className="ml-auto" aria-label={`Sort: ${current.label}`} />}
      >
        <ArrowUpDownIcon className="size-3" />
        {current.short}
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" className="min-w-40">
        <DropdownMenuRadioGroup value={sort}>
          {sortOptions.map((option) => (
            <DropdownMenuRadioItem
              key={option.value}
              value={option.value}
              closeOnClick
              {...usageAttrs("library.sort", option.value)}
              onClick={() => onSort(option.value)}
            >
              {option.label}
            </DropdownMenuRadioItem>
          ))}
        </DropdownMenuRadioGroup>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}
