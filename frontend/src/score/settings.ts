// alphaTab's settings for every reading and writing of scores here: its own log stays quiet, since
// what fails reaches the person through our errors.
import { LogLevel, Settings } from "@coderline/alphatab";

export function quietSettings(): Settings {
  const settings = new Settings();
  settings.core.logLevel = LogLevel.None;
  return settings;
}
