import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { invoke } from "./bridge/transport";

// Start-up page: shows what the back end answers to app_info, so a broken transport is visible.
function Boot() {
  const [info, setInfo] = useState<string>("…");
  useEffect(() => {
    invoke<Record<string, unknown>>("app_info")
      .then((v) => setInfo(JSON.stringify(v)))
      .catch((e: unknown) => setInfo(`app_info failed: ${JSON.stringify(e)}`));
  }, []);
  return <pre id="app-info">{info}</pre>;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Boot />
  </StrictMode>,
);
