import { chromium } from "playwright-core";
const [url, hash, name, w = "1440", h = "900"] = process.argv.slice(2);
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
const page = await browser.newPage({ viewport: { width: +w, height: +h }, colorScheme: "dark" });
await page.goto(url);
await page.waitForTimeout(1500);
const where = () =>
  page.evaluate(() => {
    const el = document.activeElement;
    return `${el?.tagName} "${(el?.getAttribute("aria-label") || el?.textContent || "").trim().slice(0, 40)}"`;
  });
await page.evaluate((h) => (window.location.hash = h), hash);
await page.waitForTimeout(2000);
await page.getByRole("button", { name }).first().focus();
console.log("before", await where());
page.on("console", (m) => console.log("PAGE", m.text()));
await page.evaluate(() => {
  const d = (el) =>
    el
      ? `${el.tagName} "${(el.getAttribute("aria-label") || el.textContent || "").trim().slice(0, 30)}" conn=${el.isConnected}`
      : "null";
  document.addEventListener(
    "focusin",
    (e) => console.log("focusin", d(e.target), new Error().stack.split("\n").slice(2, 9).join(" | ")),
    true,
  );
  document.addEventListener("focusout", (e) => console.log("focusout", d(e.target), "->", d(e.relatedTarget)), true);
});
await page.keyboard.press("Enter");
await page.waitForTimeout(1000);
console.log("open", await where());
for (let i = 1; i <= 3; i++) {
  await page.keyboard.press("Escape");
  await page.waitForTimeout(600);
  console.log("after esc", i, await where(), await page.evaluate(() => document.querySelectorAll("[role=dialog]").length));
}
await browser.close();
