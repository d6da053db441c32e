// Builds the licences asset when the front end is built: the npm packages that the bundle ships
// (from the lock file) and the Debian packages of the back end's libraries and sounds (from the
// dev script's package list), each with its licence texts from the installed files.
import { execFileSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import type { Plugin } from "vite";

export interface LicencePart {
  name: string;
  version: string | null;
  licence: string;
  source: string;
  kind: "software" | "sound";
  pack: string | null;
  texts: number[];
}

interface Collected {
  name: string;
  version: string | null;
  licence: string;
  source: string;
  kind: "software" | "sound";
  pack: string | null;
  texts: string[];
}

// Packages of the dev script's list that are build tools, test or benchmark peers, not shipped.
const notShipped = new Set([
  "libgtest-dev",
  "libgmock-dev",
  "libbenchmark-dev",
  "libclang-rt-14-dev",
  "libfluidsynth-dev",
  "timgm6mb-soundfont",
]);
const shippedSounds = new Set(["fluid-soundfont-gm"]);
// Its stylesheet base ships inside the bundle although the package is a build tool.
const shippedBuildPackages = ["tailwindcss"];

const licenceFile = /^(licen[cs]e|copying|notice|unlicense)([.-].*)?$/i;

function readJson(path: string): Record<string, unknown> | null {
  try {
    return JSON.parse(readFileSync(path, "utf8")) as Record<string, unknown>;
  } catch {
    return null;
  }
}

function repositoryUrl(repository: unknown, homepage: unknown): string {
  const given: unknown = typeof repository === "string" ? repository : (repository as { url?: unknown } | undefined)?.url;
  if (typeof given !== "string" || given === "") return typeof homepage === "string" ? homepage : "";
  let url = given;
  url = url
    .replace(/^git\+/, "")
    .replace(/\.git$/, "")
    .replace(/^git:\/\//, "https://");
  if (/^[\w.-]+\/[\w.-]+$/.test(url)) url = `https://github.com/${url}`;
  if (url.startsWith("github:")) url = `https://github.com/${url.slice(7)}`;
  return url;
}

function licenceTexts(folder: string): string[] {
  let names: string[];
  try {
    names = readdirSync(folder);
  } catch {
    return [];
  }
  return names
    .filter((name) => licenceFile.test(name) && statSync(join(folder, name)).isFile())
    .sort()
    .slice(0, 4)
    .map((name) => readFileSync(join(folder, name), "utf8").replace(/\r\n/g, "\n").trimEnd());
}

function isTypeOnly(pkg: Record<string, unknown>, name: string): boolean {
  if (name.startsWith("@types/")) return true;
  const hasCode = Boolean(pkg.main) || Boolean(pkg.module) || Boolean(pkg.exports);
  return !hasCode && Boolean(pkg.types ?? pkg.typings);
}

export function npmParts(root: string): Collected[] {
  const lock = readJson(join(root, "package-lock.json"));
  const entries = (lock?.packages ?? {}) as Record<string, { dev?: boolean; devOptional?: boolean }>;
  const names = new Set<string>();
  for (const [key, entry] of Object.entries(entries)) {
    if (!key.startsWith("node_modules/") || entry.dev || entry.devOptional) continue;
    names.add(key.slice(key.lastIndexOf("node_modules/") + "node_modules/".length));
  }
  for (const name of shippedBuildPackages) names.add(name);
  const parts: Collected[] = [];
  for (const name of names) {
    const folder = join(root, "node_modules", name);
    const pkg = readJson(join(folder, "package.json"));
    if (!pkg || isTypeOnly(pkg, name)) continue;
    const licence = typeof pkg.license === "string" ? pkg.license : "UNKNOWN";
    parts.push({
      name,
      version: typeof pkg.version === "string" ? pkg.version : null,
      licence,
      source: repositoryUrl(pkg.repository, pkg.homepage),
      kind: "software",
      pack: null,
      texts: licenceTexts(folder),
    });
  }
  return parts;
}

export function aptPackages(devScript: string): string[] {
  const match = /APT_PACKAGES=\(([^)]*)\)/.exec(devScript);
  if (!match) return [];
  return match[1]!.split(/\s+/).filter((name) => name !== "");
}

// The licence of a machine-readable copyright file: the one of its "Files: *" paragraph, else
// the first one named.
export function debianLicence(copyright: string): string {
  const paragraphs = copyright.split(/\n\s*\n/);
  const main = paragraphs.find((p) => /^Files:\s*\*\s*$/m.test(p));
  const field = (text: string | undefined) => (text ? /^License:[ \t]*(\S[^\n]*)$/m.exec(text)?.[1]?.trim() : undefined);
  return field(main) ?? field(copyright) ?? "See the license text";
}

function debianSource(copyright: string, homepage: string): string {
  const source = /^Source:[ \t]*(\S[^\n]*)$/m.exec(copyright)?.[1]?.trim();
  return source && /^https?:\/\//.test(source) ? source : homepage;
}

function dpkgField(name: string, format: string): string {
  try {
    return execFileSync("dpkg-query", ["-W", `-f=${format}`, name], {
      encoding: "utf8",
      stdio: ["ignore", "pipe", "ignore"],
    }).trim();
  } catch {
    return "";
  }
}

export function debianParts(devScriptPath: string, docRoot = "/usr/share/doc"): Collected[] {
  let script: string;
  try {
    script = readFileSync(devScriptPath, "utf8");
  } catch {
    return [];
  }
  const parts: Collected[] = [];
  for (const name of aptPackages(script)) {
    const sound = shippedSounds.has(name);
    const library = name === "nlohmann-json3-dev" || (/^lib.*-dev$/.test(name) && !notShipped.has(name));
    if (!sound && !library) continue;
    const path = join(docRoot, name, "copyright");
    if (!existsSync(path)) continue;
    const copyright = readFileSync(path, "utf8").replace(/\r\n/g, "\n").trimEnd();
    const version = dpkgField(name, "${Version}");
    parts.push({
      name: sound ? "FluidR3 General MIDI SoundFont" : name.replace(/-dev$/, ""),
      version: version === "" ? null : version,
      licence: debianLicence(copyright),
      source: debianSource(copyright, dpkgField(name, "${Homepage}")),
      kind: sound ? "sound" : "software",
      pack: null,
      texts: [copyright],
    });
  }
  return parts;
}

const collator = new Intl.Collator(undefined, { sensitivity: "base" });
const sortName = (name: string) => name.replace(/^@/, "");

export function buildLicences(collected: Collected[]): { parts: LicencePart[]; texts: string[] } {
  const texts: string[] = [];
  const indexOf = new Map<string, number>();
  const sorted = [...collected].sort((a, b) => collator.compare(sortName(a.name), sortName(b.name)));
  const parts = sorted.map((part) => ({
    name: part.name,
    version: part.version,
    licence: part.licence,
    source: part.source,
    kind: part.kind,
    pack: part.pack,
    texts: part.texts.map((text) => {
      let index = indexOf.get(text);
      if (index === undefined) {
        index = texts.length;
        texts.push(text);
        indexOf.set(text, index);
      }
      return index;
    }),
  }));
  return { parts, texts };
}

const virtualId = "virtual:licences";
const resolvedId = "\0virtual:licences";

export function licencesPlugin(options: { root: string; devScript: string }): Plugin {
  return {
    name: "quavelin-licences",
    resolveId(id) {
      return id === virtualId ? resolvedId : null;
    },
    load(id) {
      if (id !== resolvedId) return null;
      const data = buildLicences([...npmParts(options.root), ...debianParts(options.devScript)]);
      // One JSON text parsed once is far cheaper to load than the same data as an object literal.
      return `export default JSON.parse(${JSON.stringify(JSON.stringify(data))});`;
    },
  };
}
