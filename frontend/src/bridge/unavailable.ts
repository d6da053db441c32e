// The bridge's memory of the commands this build does not have, apart from the bridge itself so
// that the log can tell its answers even where tests stand in for the bridge.

// A command whose subsystem is not in this build answers so (or "{what} is not available in this
// build"); it stays so for the whole run, so the bridge asks no more after the first answer.
export function isUnavailableAnswer(error: unknown): error is string {
  return typeof error === "string" && error.endsWith("not available in this build");
}

// The rejection of a call that the bridge answered itself, for a command the host already called
// unavailable in this run. Its message is the host's answer; the first answer has been seen (and
// logged) already, so the log leaves this one out.
export class KnownUnavailable extends Error {
  constructor(
    readonly command: string,
    answer: string,
  ) {
    super(answer);
    this.name = "KnownUnavailable";
  }
}
