import { screenIcons } from "../kit/brand";
import { Empty, EmptyDescription, EmptyHeader, EmptyIcon, EmptyTitle } from "../kit/empty";
import type { Destination } from "../services/navigation";
import { destinationLabels } from "./routes";

// The screens that are still to be built show this in their place.
export function Placeholder({ destination }: { destination: Exclude<Destination, "licences" | "today"> }) {
  const Icon = screenIcons[destination];
  return (
    <div data-screen={destination} className="flex h-full flex-col overflow-y-auto">
      <header className="px-8 pt-7 pb-2">
        <h1 className="m-0 font-heading text-display leading-tight font-bold tracking-display">
          {destinationLabels[destination]}
        </h1>
      </header>
      <div className="flex flex-1 items-center justify-center p-8">
        <Empty className="border border-border-soft">
          <EmptyHeader>
            <EmptyIcon variant="icon">
              <Icon />
            </EmptyIcon>
            <EmptyTitle>{destinationLabels[destination]} is on its way</EmptyTitle>
            <EmptyDescription>This screen arrives in a coming version of Quavelin.</EmptyDescription>
          </EmptyHeader>
        </Empty>
      </div>
    </div>
  );
}
