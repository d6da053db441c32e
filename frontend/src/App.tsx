import { useEffect, useState } from "react";
import { invoke } from "./shell/bridge";
import icon from "./assets/quavelin-icon.png";

export function App() {
  const [version, setVersion] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    invoke<string>("plugin:app|version")
      .then(setVersion)
      .catch((error: unknown) => setFailure(String(error)));
  }, []);

  return (
    <main className="frame">
      <img className="brand" src={icon} alt="" width={54} height={62} />
      <h1>Quavelin</h1>
      <p className="version" data-testid="version">
        {failure ?? (version ? `Version ${version}` : "…")}
      </p>
    </main>
  );
}
