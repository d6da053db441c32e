import type { ReactNode } from "react";
import { Button } from "../../../kit/button";
import { classNames } from "../../../kit/classNames";
import { openPrivacyNotice } from "../../../services/sharing";
import { usageAttrs } from "../../../services/usage";

export function PrivacyNoticeLine({ small = false, children }: { small?: boolean; children?: ReactNode }) {
  const size = small ? "text-footnote" : "text-callout";
  return (
    <p className={classNames("m-0 text-text-3", size)}>
      Find out what is sent in our{" "}
      <Button
        variant="link"
        {...usageAttrs("privacy.notice")}
        className={classNames("h-auto rounded-sm p-0 align-baseline font-normal text-text-2 underline hover:text-text", size)}
        onClick={openPrivacyNotice}
      >
        Privacy Policy
      </Button>
      .{children !== undefined && <> {children}</>}
    </p>
  );
}
