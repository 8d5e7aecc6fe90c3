import { useWindowReveal } from "./workspace/useWindowReveal";
import { Workspace } from "./workspace/Workspace";

/** The main window's page: the workspace, and the window shown once it is laid out. */
export function AppRoot() {
  useWindowReveal();
  return <Workspace />;
}
