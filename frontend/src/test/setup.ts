import { afterEach } from "vitest";

// Only a test file with a browser document renders or keeps local storage.
if (typeof window !== "undefined") {
  const { cleanup, configure } = await import("@testing-library/react");
  // CI machines are small and run the test files side by side; waits get room to spare.
  configure({ asyncUtilTimeout: 4000 });
  // The test document lays nothing out, and has no scrolling into view.
  Element.prototype.scrollIntoView ??= () => undefined;

  afterEach(() => {
    cleanup();
    window.localStorage.clear();
  });
}
