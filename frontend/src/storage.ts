// Local storage that never throws: the browser view's storage can be missing, refused or full, and
// the page then works with what it holds in memory. Reads answer null, writes answer whether they
// took effect.

import type { StoredKey as Key } from "./keysAndEvents";

function store(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

export function readStored(key: Key): string | null {
  try {
    return store()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(key: Key, value: string): boolean {
  try {
    const s = store();
    if (!s) return false;
    s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeStored(key: Key): void {
  try {
    store()?.removeItem(key);
  } catch {
    // Nothing to do: the key stays, and the next write replaces it.
  }
}

/** Every key currently stored (empty when storage is unavailable). */
export function storedKeys(): string[] {
  try {
    const s = store();
    if (!s) return [];
    const keys: string[] = [];
    for (let i = 0; i < s.length; i++) {
      const k = s.key(i);
      if (k !== null) keys.push(k);
    }
    return keys;
  } catch {
    return [];
  }
}
