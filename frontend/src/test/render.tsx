import { QueryClientProvider } from "@tanstack/react-query";
import { render } from "@testing-library/react";
import type { ReactElement } from "react";
import { TooltipProvider } from "../kit/tooltip";
import { queryClient } from "../bridge/query";

export function renderInApp(element: ReactElement) {
  return render(
    <QueryClientProvider client={queryClient}>
      <TooltipProvider>{element}</TooltipProvider>
    </QueryClientProvider>,
  );
}
