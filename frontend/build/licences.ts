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
  "libsndfile1-dev",
  "libaubio-dev",
  "libgtest-dev",
  "libgmock-dev",
  "libbenchmark-dev",
  "libclang-rt-14-dev",
  "libfluidsynth-dev",
  "libkissfft-dev",
  "libzita-convolver-dev",
  "libsamplerate0-dev",
  "libsoxr-dev",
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

// Debian's short licence names as SPDX identifiers; names Debian shares with SPDX pass unchanged.
const spdxNames: Record<string, string> = {
  expat: "MIT",
  "mpl-2": "MPL-2.0",
  "mpl-1.1": "MPL-1.1",
  "lgpl-2": "LGPL-2.0-only",
  "lgpl-2+": "LGPL-2.0-or-later",
  "lgpl-2.1": "LGPL-2.1-only",
  "lgpl-2.1+": "LGPL-2.1-or-later",
  "gpl-2+": "GPL-2.0-or-later",
  "bsd-2-clause": "BSD-2-Clause",
  "bsd-3-clause": "BSD-3-Clause",
  // SQLite's own words in place of a licence
  "public-domain": "blessing",
};

// A copyright file's licence field ("LGPL-2+ and Expat", "MPL-1.1 or GPL-2+") as an SPDX expression.
export function spdxExpression(debian: string): string {
  return debian
    .trim()
    .split(/\s+(and|or)\s+/i)
    .map((word, index) => (index % 2 === 1 ? word.toUpperCase() : (spdxNames[word.toLowerCase()] ?? word)))
    .join(" ");
}

// The licences of the back end's shipped or linked packages, by the copyright paragraphs that cover
// the files we build against: each `debian` entry is one paragraph's licence field there, and the
// package's licence is all of them together. `doc` names the package whose copyright file holds
// those paragraphs when the listed package only depends on it; `text` is the sentence that
// grants the licence in a file that is not machine-readable.
export interface DebianLicence {
  debian: string[];
  doc?: string;
  text?: string;
  spdx?: string;
}

export const debianLicences: Record<string, DebianLicence> = {
  "nlohmann-json3-dev": { debian: ["Expat"] },
  "libsqlite3-dev": { debian: ["public-domain"] },
  "libeigen3-dev": { debian: ["MPL-2"] },
  "libboost-dev": { debian: ["BSL-1.0"], doc: "libboost1.74-dev" },
  "libgtk-3-dev": { debian: ["LGPL-2+ and LGPL-2.1+ and Expat"] },
  "libwebkit2gtk-4.1-dev": { debian: ["BSD-2-clause", "LGPL-2", "LGPL-2+", "LGPL-2.1", "LGPL-2.1+"] },
  "libpulse-dev": { debian: ["LGPL-2.1+"] },
  "libcurl4-openssl-dev": { debian: ["curl"] },
  "libssl-dev": { debian: ["Apache-2.0"] },
  "libsodium-dev": { debian: ["ISC"] },
  "libbrotli-dev": { debian: ["MIT"] },
  "libicu-dev": { debian: ["MIT"] },
  "libuchardet-dev": { debian: ["MPL-1.1 or GPL-2+ or LGPL-2.1+"] },
  // the files of libFLAC itself, not those of the command-line tools
  "libflac-dev": { debian: ["BSD-3-clause"] },
  "libvorbis-dev": { debian: ["BSD-3-Clause"] },
  "fluid-soundfont-gm": { debian: [], text: "I hereby release Fluid under the MIT license", spdx: "MIT" },
};

export function shippedLicence(entry: DebianLicence): string {
  if (entry.spdx !== undefined) return entry.spdx;
  const parts = entry.debian.map(spdxExpression);
  return parts.map((part) => (parts.length > 1 && / (AND|OR) /.test(part) ? `(${part})` : part)).join(" AND ");
}

// The paragraph of a copyright file that holds a licence's text ("License: name" with no files).
export function licenceParagraph(copyright: string, name: string): string | null {
  const paragraphs = copyright.split(/\n\s*\n/);
  return paragraphs.find((p) => p.startsWith(`License: ${name}\n`)) ?? null;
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

// The dev script's packages whose files the application ships or links.
export function shippedDebianPackages(script: string): string[] {
  return aptPackages(script).filter(
    (name) => shippedSounds.has(name) || name === "nlohmann-json3-dev" || (/^lib.*-dev$/.test(name) && !notShipped.has(name)),
  );
}

function readCopyright(path: string): string {
  return readFileSync(path, "utf8").replace(/\r\n/g, "\n").trimEnd();
}

export function debianParts(devScriptPath: string, docRoot = "/usr/share/doc"): Collected[] {
  let script: string;
  try {
    script = readFileSync(devScriptPath, "utf8");
  } catch {
    return [];
  }
  const parts: Collected[] = [];
  for (const name of shippedDebianPackages(script)) {
    const sound = shippedSounds.has(name);
    const path = join(docRoot, name, "copyright");
    if (!existsSync(path)) continue;
    const copyright = readCopyright(path);
    const entry = debianLicences[name];
    const texts = [copyright];
    // the licence text itself when it lives in the copyright file of the package depended on
    if (entry?.doc !== undefined && existsSync(join(docRoot, entry.doc, "copyright"))) {
      for (const licence of entry.debian) {
        const paragraph = licenceParagraph(readCopyright(join(docRoot, entry.doc, "copyright")), licence);
        if (paragraph !== null) texts.push(paragraph);
      }
    }
    const version = dpkgField(name, "${Version}");
    parts.push({
      name: sound ? "FluidR3 General MIDI SoundFont" : name.replace(/-dev$/, ""),
      version: version === "" ? null : version,
      licence: entry ? shippedLicence(entry) : "NOASSERTION",
      source: debianSource(copyright, dpkgField(name, "${Homepage}")),
      kind: sound ? "sound" : "software",
      pack: null,
      texts,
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
