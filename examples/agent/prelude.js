import { createRequire as __wexilCreateRequire } from "node:module";
import { fileURLToPath as __wexilFileURLToPath } from "node:url";
import { dirname as __wexilDirname } from "node:path";
if (typeof globalThis.require !== "function") {
  Object.defineProperty(globalThis, "require", { value: __wexilCreateRequire(import.meta.url), enumerable: false, configurable: true, writable: true });
}
if (typeof globalThis.__filename !== "string") {
  const __wexilFilename = __wexilFileURLToPath(import.meta.url);
  Object.defineProperty(globalThis, "__filename", { value: __wexilFilename, enumerable: false, configurable: true, writable: true });
  Object.defineProperty(globalThis, "__dirname", { value: __wexilDirname(__wexilFilename), enumerable: false, configurable: true, writable: true });
}
