import type { ESLint, Rule } from "eslint";

export const rule: Rule.RuleModule;
declare const plugin: ESLint.Plugin;
export default plugin;
