import { useEffect } from "react";
import { revealMainWindow } from "./boot";
import { DocumentsPreview } from "./workspace/DocumentsPreview";

export function App() {
  useEffect(() => {
    void revealMainWindow();
  }, []);
  return <DocumentsPreview />;
}
