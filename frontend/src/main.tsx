import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "virtual:quillet-fonts.css";
import "./styles.css";
import { AppRoot } from "./AppRoot";
import { findRoot, pageKindFor, suppressBrowserContextMenu } from "./boot";
import { installDiagnostics } from "./diagnostics";
import { installWindowOpenOverride } from "./hostBridge";
import { PrintPreviewApp } from "./PrintPreviewApp";
import { defaultSettings, loadStoredSettings } from "./settings";
import { SettingsProvider } from "./SettingsProvider";
import { applyTheme } from "./themes";
import { ErrorBoundary } from "./workspace/ErrorBoundary";
import { launchAhead } from "./workspace/launchAhead";

// How long the first render waits for the launch's head start (a photo's answer, another file's
// viewer module), at most.
const FIRST_READ_WAIT_MS = 150;

installDiagnostics();
installWindowOpenOverride();
suppressBrowserContextMenu();

const page = pageKindFor(location.search);
// The launch's files are asked for before the first render, so their viewers load and their
// documents are read while the workspace renders.
if (page === "workspace") {
  launchAhead.start();
  // A launched photo's answer comes a moment after the ask; let in before the first render (a long
  // task), it starts the photo's reading and decoding that much sooner. Another file's viewer module,
  // fetched with the page's own, is run now too: run after the first render, it would wait behind the
  // start-up's work and the first frame, and the document's viewer with it.
  await Promise.race([launchAhead.headStart(), new Promise((done) => setTimeout(done, FIRST_READ_WAIT_MS))]);
}

const root = findRoot();
// The stored look is applied before the first render, so the window is painted and revealed in
// the user's theme rather than the stylesheet's defaults.
applyTheme(loadStoredSettings() ?? defaultSettings);

createRoot(root).render(
  page === "print-preview" ? (
    <StrictMode>
      <PrintPreviewApp />
    </StrictMode>
  ) : (
    <StrictMode>
      <SettingsProvider>
        <ErrorBoundary label="Quillet">
          <AppRoot />
        </ErrorBoundary>
      </SettingsProvider>
    </StrictMode>
  ),
);
