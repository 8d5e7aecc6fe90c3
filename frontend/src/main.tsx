import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "virtual:quillet-fonts.css";
import "./index.css";
import { App } from "./App";
import { revealMainWindow } from "./boot";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
void revealMainWindow();
