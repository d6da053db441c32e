// The list column of the library screens: search, sorts, the Show tabs, folders, item menus and
// the delete dialogs, with what the column remembers kept per list.
import {
  ChevronDownIcon,
  ChevronRightIcon,
  EllipsisIcon,
  FolderPlusIcon,
  PanelLeftCloseIcon,
  PanelLeftOpenIcon,
  StarIcon,
} from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import type { Folder, Id } from "../../bridge/records";
import { libraryMutation, runMutation } from "../../bridge/query";
import { Button } from "../../kit/button";
import { Checkbox } from "../../kit/checkbox";
import { classNames } from "../../kit/classNames";
import { keepsFocus } from "../../kit/focus-return";
import { limitChars } from "../../kit/input";
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogDescription,
  AlertDialogFooter,
  AlertDialogHeader,
  AlertDialogTitle,
} from "../../kit/dialog";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuSub,
  DropdownMenuSubContent,
  DropdownMenuSubTrigger,
  DropdownMenuTrigger,
} from "../../kit/menu";
import { SearchField } from "../../kit/search-field";
import { SortMenu } from "../../kit/sort-menu";
import { WindowedList } from "../../kit/windowed-list";
import { noUsage, usageAttrs } from "../../services/usage";
import { createColumnStore } from "../../services/settings";
import { capitalised, deleteFolderText, deleteItemText, deleteTitle, folderItemsPhrase } from "./format";
import { libraryApi } from "../../services/library/libraryApi";
import {
  readEmptyHint,
  readListState,
  showTabs,
  writeEmptyHint,
  writeListState,
  type ListState,
  type ShowTab,
} from "./listState";
import { searchItems } from "../../kit/search";
import { compareNames, folderGroups, sortItems, takeSnapshot, type PlayedSnapshot, type Sortable } from "./sorts";

export interface ListItem extends Sortable {
  favorite: boolean;
  folderId: Id | null;
}

export interface ListConfig<T extends ListItem> {
  heading: string;
  noun: string;
  collection: "tabs" | "exercises" | "presets" | "routines";
  stateKey: string;
  openField: string | null;
  searchText: (item: T) => string;
  summary: (item: T, now: number) => ReactNode;
  edit: { label: string; run: (item: T) => void } | { rename: (item: T, name: string) => Promise<unknown> };
  extras?: { label: string; usage?: string; run: (item: T) => void }[];
  setFavorite: (item: T, favorite: boolean) => Promise<unknown>;
  move?: (item: T, folderId: Id | null) => Promise<unknown>;
  remove: (item: T) => Promise<unknown>;
  // runs before items are deleted, alone or with their folder, and holds the deletion until it settles
  beforeRemove?: (ids: Id[]) => Promise<void>;
  itemNote?: (item: T) => string | null;
  folderNote?: (items: T[]) => string | null;
  empty: { title: string; line: string; action?: ReactNode };
}

export interface LibraryListProps<T extends ListItem> {
  config: ListConfig<T>;
  items: readonly T[] | undefined;
  folders?: readonly Folder[];
  failure: string | null;
  onOpen: (item: T) => void;
  // an item to show and mark fresh: a newer `at`, or another id, shows it again; `tab` names the
  // view to show it in (the folders of a folder import)
  reveal?: Reveal | null;
  onRevealed?: (reveal: Reveal) => void;
  dirtyId?: Id | null;
  importing?: { name: string; done: number; total: number | null } | null;
  // a button beside the heading, such as "New…"
  headerAction?: ReactNode;
  now: number;
  // shown as its rail for want of room; its open button then calls onUnfold
  folded?: boolean;
  onUnfold?: () => void;
}

export interface Reveal {
  id: Id;
  at: number;
  tab?: ShowTab;
}

const rowHeight = 52;
const folderCollection = { tabs: "tabs", exercises: "exercises", presets: "presets" } as const;

type Deleting<T> = { kind: "item"; item: T } | { kind: "folder"; folder: Folder; items: T[] };

export function LibraryList<T extends ListItem>({
  config,
  items,
  folders = [],
  failure,
  onOpen,
  reveal,
  onRevealed,
  dirtyId,
  importing,
  headerAction,
  now,
  folded = false,
  onUnfold,
}: LibraryListProps<T>) {
  const hasFolders = config.move !== undefined;
  const [state, setStateRaw] = useState<ListState>(() => readListState(config.stateKey, hasFolders, config.openField));
  const [query, setQuery] = useState("");
  const [renaming, setRenaming] = useState<{ id: Id; folder: boolean } | null>(null);
  const [deleting, setDeleting] = useState<Deleting<T> | null>(null);
  const [alsoItems, setAlsoItems] = useState(false);
  const [fresh, setFresh] = useState<Id | null>(null);
  const [railedWhileEmpty, setRailedWhileEmpty] = useState(false);
  const searching = state.tab === "all" && query.trim() !== "";

  const setState = (next: Partial<ListState>) => setStateRaw((previous) => ({ ...previous, ...next }));
  useEffect(() => writeListState(config.stateKey, state, config.openField), [config.stateKey, config.openField, state]);

  const empty = items ? items.length === 0 && folders.length === 0 : readEmptyHint(config.noun);
  useEffect(() => {
    if (items) writeEmptyHint(config.noun, items.length === 0 && folders.length === 0);
  }, [items, folders, config.noun]);
  // An empty list shows opened whatever was stored; its rail button folds it only for the moment.
  const [wasEmpty, setWasEmpty] = useState(empty);
  if (wasEmpty !== empty) {
    setWasEmpty(empty);
    setRailedWhileEmpty(false);
  }
  const railed = (empty ? railedWhileEmpty : state.railed) || folded;
  // Focus mode folds and opens the column through its column store.
  const emptyNow = useRef(empty);
  useEffect(() => {
    emptyNow.current = empty;
  });
  useEffect(() => {
    const column = createColumnStore(config.stateKey);
    return column.subscribe(() => {
      if (emptyNow.current) setRailedWhileEmpty(column.get());
      else setStateRaw((previous) => ({ ...previous, railed: column.get() }));
    });
  }, [config.stateKey]);

  // The last-played times are frozen while the view stays the same.
  const viewKey = `${state.tab}|${state.sort}|${railed}|${searching}`;
  const [snapshot, setSnapshot] = useState<{ key: string; times: PlayedSnapshot } | null>(null);
  if (items && snapshot?.key !== viewKey) setSnapshot({ key: viewKey, times: takeSnapshot(items) });
  const times = snapshot?.key === viewKey ? snapshot.times : null;

  // A reveal waits until its item is listed (a copy or an import arrives with the next read).
  const [revealed, setRevealed] = useState<Reveal | null>(null);
  const newReveal = reveal && (reveal.id !== revealed?.id || reveal.at > revealed.at) ? reveal : null;
  const revealedItem = newReveal && items?.find((entry) => entry.id === newReveal.id);
  if (newReveal && revealedItem) {
    setRevealed(newReveal);
    const item = revealedItem;
    const hidden = (state.tab === "favorites" && !item.favorite) || (state.tab === "folders" && item.folderId === null);
    const tab = newReveal.tab === "folders" && item.folderId !== null ? "folders" : hidden ? "all" : state.tab;
    setState({ tab, collapsed: state.collapsed.filter((id) => id !== item.folderId), open: item.id });
    setQuery("");
    setFresh(item.id);
  }
  useEffect(() => {
    if (revealed) onRevealed?.(revealed);
  }, [revealed, onRevealed]);
  useEffect(() => {
    if (fresh === null) return;
    const timer = setTimeout(() => setFresh(null), 1800);
    return () => clearTimeout(timer);
  }, [fresh]);
  // the folders view is no windowed list that scrolls to it: the marked row is brought into view
  const column = useRef<HTMLElement>(null);
  useEffect(() => {
    if (fresh === null || state.tab !== "folders") return;
    column.current?.querySelector(`[data-item="${fresh}"]`)?.scrollIntoView?.({ block: "nearest" });
  }, [fresh, state.tab]);

  const sorted = useMemo(() => (items ? sortItems(items, state.sort, times) : []), [items, state.sort, times]);
  const shown = useMemo(() => {
    if (!items) return [];
    if (searching) return searchItems(items, query, config.searchText);
    if (state.tab === "favorites") return sorted.filter((item) => item.favorite);
    return sorted;
  }, [items, searching, query, config.searchText, state.tab, sorted]);
  const groups = useMemo(
    () => (state.tab === "folders" ? folderGroups(folders, sorted, state.sort, times) : []),
    [state.tab, folders, sorted, state.sort, times],
  );
  const foldersByName = useMemo(() => [...folders].sort((a, b) => compareNames(a.name, b.name)), [folders]);

  const run = (name: string, action: () => Promise<unknown>) =>
    void runMutation(libraryMutation(config.collection, name, action), undefined).catch(() => undefined);

  const createFolder = () => {
    const collection = folderCollection[config.collection as keyof typeof folderCollection];
    void runMutation(
      libraryMutation(config.collection, "createFolder", () => libraryApi.createFolder(collection, "")),
      undefined,
    )
      .then((folder) => setRenaming({ id: (folder as Folder).id, folder: true }))
      .catch(() => undefined);
  };

  const renameFolder = (folder: Folder, name: string) => run("renameFolder", () => libraryApi.renameFolder(folder.id, name));

  const confirmDelete = () => {
    if (!deleting) return;
    if (deleting.kind === "item") {
      const item = deleting.item;
      run("delete", async () => {
        await config.beforeRemove?.([item.id]);
        return config.remove(item);
      });
    } else {
      const ids = alsoItems ? deleting.items.map((item) => item.id) : null;
      const folder = deleting.folder;
      run("deleteFolder", async () => {
        if (ids) await config.beforeRemove?.(ids);
        return libraryApi.deleteFolder(folder.id, ids);
      });
    }
    setDeleting(null);
  };

  const row = (item: T) => (
    <ItemRow
      key={item.id}
      item={item}
      config={config}
      folders={foldersByName}
      open={item.id === state.open}
      dirty={item.id === dirtyId}
      fresh={item.id === fresh}
      renaming={renaming?.id === item.id && !renaming.folder}
      now={now}
      onOpen={() => {
        setState({ open: item.id });
        onOpen(item);
      }}
      onRename={(name) => {
        setRenaming(null);
        if (name !== null && "rename" in config.edit) {
          const rename = config.edit.rename;
          run("rename", () => rename(item, name));
        }
      }}
      onStartRename={() => setRenaming({ id: item.id, folder: false })}
      onFavorite={() => run("favorite", () => config.setFavorite(item, !item.favorite))}
      onMove={(folderId) => config.move && run("move", () => config.move!(item, folderId))}
      onDelete={() => setDeleting({ kind: "item", item })}
    />
  );

  let body: ReactNode;
  if (!items) body = failure ? <Message>{`${config.heading} can’t be read: ${failure}`}</Message> : null;
  else if (searching)
    body = shown.length ? (
      <WindowedList
        items={shown}
        rowHeight={rowHeight}
        keyOf={(item) => item.id}
        renderRow={row}
        label={config.heading}
        className="min-h-0 flex-1"
      />
    ) : (
      <Message>{`No ${config.noun}s match “${query.trim()}”.`}</Message>
    );
  else if (state.tab === "all")
    body = items.length ? (
      <WindowedList
        items={shown}
        rowHeight={rowHeight}
        keyOf={(item) => item.id}
        renderRow={row}
        scrollTo={fresh ? shown.findIndex((item) => item.id === fresh) : null}
        label={config.heading}
        className="min-h-0 flex-1"
      />
    ) : (
      <div className="flex flex-col items-center gap-2 px-4 py-10 text-center">
        <span className="text-heading font-semibold">{config.empty.title}</span>
        <span className="text-callout text-text-3">{config.empty.line}</span>
        {config.empty.action}
      </div>
    );
  else if (state.tab === "favorites")
    body = shown.length ? (
      <WindowedList
        items={shown}
        rowHeight={rowHeight}
        keyOf={(item) => item.id}
        renderRow={row}
        label={config.heading}
        className="min-h-0 flex-1"
      />
    ) : (
      <Message>{`No favorites yet - click a ${config.noun}’s star.`}</Message>
    );
  else
    body = (
      <div className="flex min-h-0 flex-1 flex-col overflow-y-auto">
        <Button
          variant="ghost"
          size="sm"
          className="mx-2 my-1 justify-start"
          {...usageAttrs("library.folder.new")}
          onClick={createFolder}
        >
          <FolderPlusIcon /> New folder
        </Button>
        {groups.length === 0 && <Message>No folders yet.</Message>}
        {groups.map(({ folder, items: inside }) => {
          const collapsed = state.collapsed.includes(folder.id);
          return (
            <div key={folder.id} role="group" aria-label={folder.name}>
              <div ref={keepsFocus} className="group flex items-center gap-1 px-2 hover:bg-hover">
                {renaming?.folder && renaming.id === folder.id ? (
                  <RenameField
                    label="Folder name"
                    initial={folder.name}
                    onDone={(name) => {
                      setRenaming(null);
                      if (name !== null) renameFolder(folder, name);
                    }}
                  />
                ) : (
                  <button
                    type="button"
                    {...usageAttrs("library.folder.toggle", collapsed ? "expand" : "collapse")}
                    aria-expanded={!collapsed}
                    className="flex min-w-0 flex-1 items-center gap-1.5 py-2 text-left"
                    onClick={() =>
                      setState({
                        collapsed: collapsed ? state.collapsed.filter((id) => id !== folder.id) : [...state.collapsed, folder.id],
                      })
                    }
                  >
                    {collapsed ? <ChevronRightIcon className="size-3.5" /> : <ChevronDownIcon className="size-3.5" />}
                    <span className="truncate text-callout font-semibold">{folder.name}</span>
                    <span className="text-caption text-text-3">{inside.length}</span>
                  </button>
                )}
                <DropdownMenu>
                  <DropdownMenuTrigger render={<Button variant="ghost" size="icon-xs" aria-label={`${folder.name} actions`} />}>
                    <EllipsisIcon />
                  </DropdownMenuTrigger>
                  <DropdownMenuContent align="end">
                    <DropdownMenuItem
                      {...usageAttrs("library.folder.rename")}
                      onClick={() => setRenaming({ id: folder.id, folder: true })}
                    >
                      Rename
                    </DropdownMenuItem>
                    <DropdownMenuItem
                      {...usageAttrs("library.folder.delete")}
                      onClick={() => {
                        setAlsoItems(false);
                        setDeleting({ kind: "folder", folder, items: inside });
                      }}
                    >
                      Delete Folder…
                    </DropdownMenuItem>
                  </DropdownMenuContent>
                </DropdownMenu>
              </div>
              {!collapsed &&
                (inside.length ? (
                  <div className="pl-3">{inside.map(row)}</div>
                ) : (
                  <Message>{`No ${config.noun}s in this folder.`}</Message>
                ))}
            </div>
          );
        })}
      </div>
    );

  // An empty list keeps its rail only for the visit; a filled one stores it.
  const setRailed = (flag: boolean) => {
    if (!flag && folded) onUnfold?.();
    if (empty) setRailedWhileEmpty(flag);
    else setState({ railed: flag });
  };

  if (railed)
    return (
      <aside
        aria-label={config.heading}
        className="flex h-full w-[60px] shrink-0 flex-col items-center gap-2 border-r border-border-soft py-3"
      >
        <Button
          variant="ghost"
          size="icon"
          aria-label={`Show ${config.heading}`}
          {...usageAttrs("column.left", "expand")}
          onClick={() => setRailed(false)}
        >
          <PanelLeftOpenIcon />
        </Button>
      </aside>
    );

  return (
    <aside
      ref={column}
      aria-label={config.heading}
      className="flex h-full w-[290px] shrink-0 flex-col border-r border-border-soft"
    >
      <div className="flex items-center justify-between px-3 pt-3">
        <h2 className="m-0 text-large-title font-bold">{config.heading}</h2>
        <span className="flex-1" />
        {headerAction}
        <Button
          variant="ghost"
          size="icon-sm"
          aria-label={`Hide ${config.heading}`}
          {...usageAttrs("column.left", "collapse")}
          onClick={() => setRailed(true)}
        >
          <PanelLeftCloseIcon />
        </Button>
      </div>
      <div role="tablist" aria-label="Show" className="mx-3 mt-2 flex rounded-lg bg-surface-2 p-0.5">
        {showTabs(hasFolders).map((tab: ShowTab) => (
          <button
            key={tab}
            type="button"
            role="tab"
            aria-selected={state.tab === tab}
            {...usageAttrs("library.tab", tab)}
            className={classNames(
              "flex-1 rounded-md py-1 text-callout",
              state.tab === tab ? "bg-surface text-text shadow-sm" : "text-text-3",
            )}
            onClick={() => {
              // the fresh mark belongs to the view it was shown in
              if (tab !== state.tab) setFresh(null);
              setState({ tab });
            }}
          >
            {capitalised(tab)}
          </button>
        ))}
      </div>
      <div className="flex items-center gap-2 px-3 py-2">
        {state.tab === "all" && (
          <SearchField value={query} onChange={setQuery} label={`Search ${config.noun}s`} usage="library.search" />
        )}
        {!searching && <SortMenu sort={state.sort} onSort={(sort) => setState({ sort })} />}
      </div>
      {importing && (
        <p className="m-0 px-3 pb-2 text-callout text-text-3">
          Importing “{importing.name}”…{importing.total !== null && ` ${importing.done} of ${importing.total}`}
        </p>
      )}
      {items && failure && <p className="m-0 px-3 pb-2 text-callout text-bad-text">{failure}</p>}
      {body}
      <AlertDialog open={deleting !== null} onOpenChange={(open) => !open && setDeleting(null)}>
        <AlertDialogContent>
          <AlertDialogHeader>
            <AlertDialogTitle>{deleteTitle(deleting?.kind === "item" ? config.noun : null)}</AlertDialogTitle>
            <AlertDialogDescription>
              {deleting?.kind === "item" && deleteItemText(deleting.item.name, config.itemNote?.(deleting.item) ?? null)}
              {deleting?.kind === "folder" &&
                deleteFolderText(
                  deleting.folder.name,
                  deleting.items.length,
                  config.noun,
                  alsoItems,
                  alsoItems ? (config.folderNote?.(deleting.items) ?? null) : null,
                )}
            </AlertDialogDescription>
          </AlertDialogHeader>
          {deleting?.kind === "folder" && deleting.items.length > 0 && (
            <label className="flex items-center gap-2 text-callout">
              <Checkbox
                checked={alsoItems}
                {...usageAttrs("library.folder.delete.items", alsoItems ? "off" : "on")}
                onCheckedChange={(checked) => setAlsoItems(checked === true)}
              />
              Also delete {folderItemsPhrase(deleting.items.length, config.noun)}
            </label>
          )}
          <AlertDialogFooter>
            <AlertDialogCancel
              {...usageAttrs(deleting?.kind === "folder" ? "library.folder.delete.confirm" : "library.delete.confirm", "no")}
            >
              Cancel
            </AlertDialogCancel>
            <AlertDialogAction
              variant="destructive"
              {...usageAttrs(deleting?.kind === "folder" ? "library.folder.delete.confirm" : "library.delete.confirm", "yes")}
              onClick={confirmDelete}
            >
              Delete
            </AlertDialogAction>
          </AlertDialogFooter>
        </AlertDialogContent>
      </AlertDialog>
    </aside>
  );
}

function Message({ children }: { children: ReactNode }) {
  return <p className="m-0 px-4 py-6 text-center text-callout text-text-3">{children}</p>;
}

function RenameField({ label, initial, onDone }: { label: string; initial: string; onDone: (name: string | null) => void }) {
  const [value, setValue] = useState(initial);
  return (
    <input
      aria-label={label}
      // The field replaces the row's name while it is being renamed.
      autoFocus
      value={value}
      className="my-1 min-w-0 flex-1 rounded-md border border-brand bg-surface px-2 py-1 text-callout outline-none focus-visible:shadow-[0_0_0_2px_var(--ring)]"
      onChange={limitChars(38, value, (event) => setValue(event.target.value))}
      onFocus={(event) => event.target.select()}
      onKeyDown={(event) => {
        if (event.key === "Enter") onDone(value);
        if (event.key === "Escape") {
          event.stopPropagation();
          onDone(null);
        }
      }}
      onBlur={() => onDone(value)}
    />
  );
}

function ItemRow<T extends ListItem>({
  item,
  config,
  folders,
  open,
  dirty,
  fresh,
  renaming,
  now,
  onOpen,
  onRename,
  onStartRename,
  onFavorite,
  onMove,
  onDelete,
}: {
  item: T;
  config: ListConfig<T>;
  folders: Folder[];
  open: boolean;
  dirty: boolean;
  fresh: boolean;
  renaming: boolean;
  now: number;
  onOpen: () => void;
  onRename: (name: string | null) => void;
  onStartRename: () => void;
  onFavorite: () => void;
  onMove: (folderId: Id | null) => void;
  onDelete: () => void;
}) {
  const favoriteLabel = item.favorite ? "Remove from Favorites" : "Add to Favorites";
  const edit = config.edit;
  return (
    <div
      ref={keepsFocus}
      data-item={item.id}
      data-fresh={fresh || undefined}
      className={classNames(
        "group mx-2 flex h-[48px] items-center gap-1 rounded-lg px-2 transition-colors duration-700",
        open ? "bg-brand-soft" : "hover:bg-hover",
        fresh && "bg-brand/30",
      )}
    >
      {renaming ? (
        <RenameField label={`${capitalised(config.noun)} name`} initial={item.name} onDone={onRename} />
      ) : (
        <button type="button" {...usageAttrs("library.open")} className="flex min-w-0 flex-1 flex-col text-left" onClick={onOpen}>
          <span className="truncate text-callout font-semibold">
            {item.name}
            {dirty && " *"}
          </span>
          <span className="flex items-center gap-1 truncate text-caption text-text-3">{config.summary(item, now)}</span>
        </button>
      )}
      <Button
        variant="ghost"
        size="icon-xs"
        aria-label={item.favorite ? `Remove “${item.name}” from Favorites` : `Add “${item.name}” to Favorites`}
        title={favoriteLabel}
        {...usageAttrs("library.favorite", item.favorite ? "off" : "on")}
        onClick={onFavorite}
      >
        <StarIcon className={item.favorite ? "fill-ok text-ok" : ""} />
      </Button>
      <DropdownMenu>
        <DropdownMenuTrigger render={<Button variant="ghost" size="icon-xs" aria-label={`${item.name} actions`} />}>
          <EllipsisIcon />
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end">
          <DropdownMenuItem {...usageAttrs("library.favorite", item.favorite ? "off" : "on")} onClick={onFavorite}>
            {favoriteLabel}
          </DropdownMenuItem>
          {"rename" in edit ? (
            <DropdownMenuItem {...usageAttrs("library.edit")} onClick={onStartRename}>
              Rename
            </DropdownMenuItem>
          ) : (
            <DropdownMenuItem {...usageAttrs("library.edit")} onClick={() => edit.run(item)}>
              {edit.label}
            </DropdownMenuItem>
          )}
          {config.extras?.map((extra) => (
            <DropdownMenuItem
              key={extra.label}
              {...(extra.usage ? usageAttrs(extra.usage) : noUsage)}
              onClick={() => extra.run(item)}
            >
              {extra.label}
            </DropdownMenuItem>
          ))}
          {config.move && (
            <DropdownMenuSub>
              <DropdownMenuSubTrigger {...noUsage}>Move to Folder</DropdownMenuSubTrigger>
              <DropdownMenuSubContent>
                {folders.map((folder) => (
                  <DropdownMenuItem key={folder.id} {...usageAttrs("library.move", "folder")} onClick={() => onMove(folder.id)}>
                    {folder.name}
                  </DropdownMenuItem>
                ))}
                <DropdownMenuItem {...usageAttrs("library.move", "none")} onClick={() => onMove(null)}>
                  No Folder
                </DropdownMenuItem>
              </DropdownMenuSubContent>
            </DropdownMenuSub>
          )}
          <DropdownMenuSeparator />
          <DropdownMenuItem {...usageAttrs("library.delete")} onClick={onDelete}>
            Delete…
          </DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
    </div>
  );
}
