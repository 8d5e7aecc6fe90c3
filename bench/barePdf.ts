// The PDF benchmark's floor page: pdf.js alone in a bare WebKitGTK window (bench/bare_webview --serve),
// drawing page 1 of the same file at the width the program's viewer fits it to, with its own worker
// from the same origin, as the viewer does; nothing else in the page. bench/floors.mts bundles it.

import { GlobalWorkerOptions, getDocument } from "pdfjs-dist";

GlobalWorkerOptions.workerSrc = "/pdf.worker.min.mjs";

async function drawFirstPage(): Promise<void> {
  const data = new Uint8Array(await (await fetch("/document.pdf")).arrayBuffer());
  const doc = await getDocument({ data, isOffscreenCanvasSupported: false, isImageDecoderSupported: false })
    .promise;
  const page = await doc.getPage(1);
  const scale = (window.innerWidth - 48) / page.getViewport({ scale: 1 }).width;
  const viewport = page.getViewport({ scale });
  const ratio = window.devicePixelRatio || 1;
  const canvas = document.createElement("canvas");
  canvas.width = Math.floor(viewport.width * ratio);
  canvas.height = Math.floor(viewport.height * ratio);
  canvas.style.width = `${viewport.width}px`;
  await page.render({ canvas, viewport, transform: ratio !== 1 ? [ratio, 0, 0, ratio, 0, 0] : undefined })
    .promise;
  document.body.append(canvas);
}

void drawFirstPage();
