import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// CI machines are small and run the test files side by side; waits get room to spare.
configure({ asyncUtilTimeout: 4000 });

afterEach(() => {
  cleanup();
  window.localStorage.clear();
});
