// The list inside a sound menu, shared by the mixer's sound buttons and the progression player's
// Sound menu, and the icon of each sound kind.
import {
  DrumIcon,
  GuitarElectricIcon,
  GuitarIcon,
  type LucideIcon,
  MusicIcon,
  PianoIcon,
  WavesIcon,
  WindIcon,
} from "lucide-react";
import {
  DropdownMenuGroup,
  DropdownMenuLabel,
  DropdownMenuRadioGroup,
  DropdownMenuRadioItem,
  DropdownMenuSeparator,
  DropdownMenuSub,
  DropdownMenuSubContent,
  DropdownMenuSubTrigger,
} from "../kit/menu";
import type { ReactNode } from "react";
import { usageAttrs } from "../services/usage";
import type { SoundKind } from "../features/playback";
import { type SoundMenu, type SoundMenuItem, soundMenuItem, type TrackSoundChoice } from "../features/playback";

export const soundKindIcons: Record<SoundKind, LucideIcon> = {
  guitar: GuitarElectricIcon,
  bass: GuitarIcon,
  drums: DrumIcon,
  piano: PianoIcon,
  strings: WavesIcon,
  horns: WindIcon,
  other: MusicIcon,
};

export function SoundKindIcon({ kind, className }: { kind: SoundKind; className?: string }) {
  const Icon = soundKindIcons[kind];
  return <Icon aria-hidden data-sound-kind={kind} className={className} />;
}

function Marker({ children }: { children: string }) {
  return <span className="ml-auto pl-4 text-caption text-text-3">{children}</span>;
}

export interface SoundMenuListProps {
  menu: SoundMenu;
  // The control id whose usage attributes every item carries, with the item's usage as option.
  usage: string;
  // Whether the tab's own sound is marked "Tab".
  markTab?: boolean;
  onChoose: (choice: TrackSoundChoice) => void;
}

export function SoundMenuList({ menu, usage, markTab = false, onChoose }: SoundMenuListProps) {
  const choose = (value: unknown) => {
    const item = typeof value === "string" ? soundMenuItem(menu, value) : undefined;
    if (item) onChoose(item.choice);
  };
  const item = (i: SoundMenuItem) => (
    <DropdownMenuRadioItem key={i.value} value={i.value} {...usageAttrs(usage, i.usage)}>
      {i.label}
      {markTab && i.tab ? <Marker>Tab</Marker> : null}
    </DropdownMenuRadioItem>
  );
  // Each nested menu holds a group of its own over the same value, so the list stays one choice.
  const group = (children: ReactNode) => (
    <DropdownMenuRadioGroup value={menu.checked} onValueChange={choose}>
      {children}
    </DropdownMenuRadioGroup>
  );
  const gm = menu.generalMidi;
  return (
    <>
      {menu.sounds.length > 0 ? (
        <>
          {group(
            <DropdownMenuGroup>
              <DropdownMenuLabel>Sound</DropdownMenuLabel>
              {menu.sounds.map(item)}
            </DropdownMenuGroup>,
          )}
          <DropdownMenuSeparator />
        </>
      ) : null}
      {gm.kind === "kit" ? (
        group(item(gm.item))
      ) : (
        <DropdownMenuSub>
          <DropdownMenuSubTrigger>
            General MIDI
            {gm.chosen !== null ? <Marker>{gm.chosen}</Marker> : markTab && gm.tab ? <Marker>Tab</Marker> : null}
          </DropdownMenuSubTrigger>
          <DropdownMenuSubContent>
            {gm.families.map((family) => (
              <DropdownMenuSub key={family.name}>
                <DropdownMenuSubTrigger>
                  {family.name}
                  {markTab && family.tab ? <Marker>Tab</Marker> : null}
                </DropdownMenuSubTrigger>
                <DropdownMenuSubContent>{group(family.items.map(item))}</DropdownMenuSubContent>
              </DropdownMenuSub>
            ))}
          </DropdownMenuSubContent>
        </DropdownMenuSub>
      )}
    </>
  );
}
