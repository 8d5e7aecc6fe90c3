import { useEffect } from "react";
import { revealMainWindow } from "./boot";

export function App() {
  useEffect(() => {
    void revealMainWindow();
  }, []);
  return (
    <main className="flex h-screen items-center justify-center bg-white text-neutral-800" data-ql-app="ready">
      <h1 className="text-2xl font-semibold">Quillet</h1>
    </main>
  );
}
