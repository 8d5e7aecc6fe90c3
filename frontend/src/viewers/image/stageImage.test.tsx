import { renderHook, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { PICTURE_AHEAD_FRESH_MS, startPictureAhead, takePictureAhead } from "./pictureLoad";
import { useDecodedSource } from "./stageImage";

type Cb = (error: string | null, value?: Uint8Array | number, total?: number) => void;
type Host = { quilletBytes?: { read: (t: string, o: number, l: number, cb: Cb) => void } };

const STREAM = "quillet-stream://localhost/stream-abc?t=1";

// Each image made in the test, with the address it was given.
function watchImages() {
  const made: HTMLImageElement[] = [];
  const RealImage = window.Image;
  vi.spyOn(window, "Image").mockImplementation(function () {
    const img = new RealImage();
    made.push(img);
    return img;
  } as unknown as () => HTMLImageElement);
  return made;
}

afterEach(() => {
  delete (window as Host).quilletBytes;
  vi.restoreAllMocks();
});

describe("useDecodedSource", () => {
  it.each([
    { road: "answers", answer: (cb: Cb) => cb(null, new Uint8Array([1, 2, 3]), 3), want: "blob:photo" },
    { road: "fails", answer: (cb: Cb) => cb("no such token"), want: STREAM },
  ])("when the page's own road $road, the image loads from $want", async ({ answer, want }) => {
    const made = watchImages();
    const read = vi.fn((_t: string, _o: number, _l: number, cb: Cb) => answer(cb));
    (window as Host).quilletBytes = { read };
    const create = vi.fn(() => "blob:photo");
    const revoke = vi.fn();
    Object.assign(URL, { createObjectURL: create, revokeObjectURL: revoke });
    const hook = renderHook(() => useDecodedSource(STREAM));
    await waitFor(() => expect(made[0]?.getAttribute("src")).toBe(want));
    expect(read.mock.calls[0][0]).toBe("stream-abc");
    hook.unmount();
    expect(revoke).toHaveBeenCalledTimes(want === STREAM ? 0 : 1);
  });

  it("loads any other address as it is, at once", () => {
    const made = watchImages();
    (window as Host).quilletBytes = { read: vi.fn() };
    renderHook(() => useDecodedSource("data:image/png;base64,AAAA"));
    expect(made[0].getAttribute("src")).toBe("data:image/png;base64,AAAA");
    expect((window as Host).quilletBytes!.read).not.toHaveBeenCalled();
  });

  it("takes the picture a launch started loading, and reads and decodes it only once", async () => {
    const made = watchImages();
    const read = vi.fn((_t: string, _o: number, _l: number, cb: Cb) => cb(null, new Uint8Array([1]), 1));
    (window as Host).quilletBytes = { read };
    const revoke = vi.fn();
    Object.assign(URL, { createObjectURL: () => "blob:ahead", revokeObjectURL: revoke });
    startPictureAhead(STREAM);
    startPictureAhead(STREAM);
    await waitFor(() => expect(made[0]?.getAttribute("src")).toBe("blob:ahead"));
    const hook = renderHook(() => useDecodedSource(STREAM));
    expect(made).toHaveLength(1);
    expect(read).toHaveBeenCalledTimes(1);
    // The viewer owns it now: nothing is left to take, and its unmount lets the address go.
    expect(takePictureAhead(STREAM)).toBeNull();
    hook.unmount();
    expect(revoke).toHaveBeenCalledTimes(1);
  });

  it("lets a picture no viewer took go after a while", async () => {
    vi.useFakeTimers();
    try {
      watchImages();
      (window as Host).quilletBytes = { read: (_t, _o, _l, cb) => cb(null, new Uint8Array([1]), 1) };
      const revoke = vi.fn();
      Object.assign(URL, { createObjectURL: () => "blob:late", revokeObjectURL: revoke });
      startPictureAhead(STREAM);
      await vi.advanceTimersByTimeAsync(PICTURE_AHEAD_FRESH_MS + 1);
      expect(revoke).toHaveBeenCalledTimes(1);
      expect(takePictureAhead(STREAM)).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
