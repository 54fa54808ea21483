// Loaded by the runtime before the app (the launcher passes it with
// --require), from the cache's bundle folder, where every app lies in a
// folder of its own: the bundle's entry, or the app tree's root.
//
// Node looks for a package that a module asks for by name in the
// node_modules folder of every folder above it, up to the root of the
// disk, and for the package.json that sets a file's module type likewise.
// Above an app lie folders that other users may create names in (/tmp,
// C:\), so a probe for an optional package the app lacks (debug asking
// for supports-color inside try) would load whatever someone planted
// there. Here the search stops at the app's own folder: a package the app
// does not carry is not found, whatever lies above. The launcher keeps a
// package.json of its own, holding nothing, in the bundle folder, so the
// search for the nearest one ends there too.
//
// Only modules inside an app are fenced; a module from anywhere else (a
// preload the user asked for with NODE_OPTIONS) resolves as node does.
'use strict';

const Module = require('node:module');
const fs = require('node:fs');
const path = require('node:path');
const { fileURLToPath } = require('node:url');

const bundles = __dirname;

// Whether `p` is `root` or lies below it.
function within(root, p) {
    const rel = path.relative(root, p);
    return rel === '' || (rel !== '..' && !rel.startsWith(`..${path.sep}`) && !path.isAbsolute(rel));
}

// The folder of the app that `file` belongs to, or null for a file in no
// app.
function appRoot(file) {
    if (typeof file !== 'string' || !path.isAbsolute(file)) return null;
    const rel = path.relative(bundles, file);
    if (rel === '' || !within(bundles, file)) return null;
    const first = rel.split(path.sep)[0];
    return first === rel ? null : path.join(bundles, first);
}

// CommonJS: every module's search list, and one given as
// require.resolve(name, { paths }), is made by _nodeModulePaths; the
// folders of NODE_PATH and the home folder are added by
// _resolveLookupPaths.
const nodeModulePaths = Module._nodeModulePaths;
Module._nodeModulePaths = function (from) {
    const paths = nodeModulePaths.call(this, from);
    const root = appRoot(path.resolve(from, 'x'));
    return root === null ? paths : paths.filter((p) => within(root, p));
};

const resolveLookupPaths = Module._resolveLookupPaths;
Module._resolveLookupPaths = function (request, parent) {
    const paths = resolveLookupPaths.call(this, request, parent);
    const root = appRoot(parent?.filename);
    return root === null || !Array.isArray(paths) ? paths : paths.filter((p) => within(root, p));
};

// ES modules: node's resolver climbs on its own, so a bare name is looked
// up here first, the way node looks it up but only up to the app's folder,
// and refused as node would refuse it when it is not there.
function isBareName(specifier) {
    return !/^(?:[./#]|[A-Za-z][A-Za-z0-9+.-]*:)/.test(specifier) && !Module.isBuiltin(specifier);
}

function packageName(specifier) {
    const parts = specifier.split('/');
    return specifier.startsWith('@') ? parts.slice(0, 2).join('/') : parts[0];
}

function isFolder(p) {
    try {
        return fs.statSync(p).isDirectory();
    } catch {
        return false;
    }
}

// A package's own name with "exports" resolves to the package itself.
function isOwnName(name, from, root) {
    for (let dir = from; within(root, dir); dir = path.dirname(dir)) {
        let text;
        try {
            text = fs.readFileSync(path.join(dir, 'package.json'), 'utf8');
        } catch {
            if (dir === root) return false;
            continue;
        }
        try {
            const json = JSON.parse(text);
            return json?.name === name && json.exports !== undefined;
        } catch {
            return false;
        }
    }
    return false;
}

function reachable(name, from, root) {
    for (let dir = from; within(root, dir); dir = path.dirname(dir)) {
        if (isFolder(path.join(dir, 'node_modules', name))) return true;
        if (dir === root) break;
    }
    return isOwnName(name, from, root);
}

function resolve(specifier, context, nextResolve) {
    const parentURL = context.parentURL;
    const imported = !(context.conditions ?? []).includes('require');
    if (imported && typeof parentURL === 'string' && parentURL.startsWith('file:') && isBareName(specifier)) {
        const parent = fileURLToPath(parentURL);
        const root = appRoot(parent);
        const name = packageName(specifier);
        if (root !== null && !reachable(name, path.dirname(parent), root)) {
            const err = new Error(`Cannot find package '${name}' imported from ${parent}`);
            err.code = 'ERR_MODULE_NOT_FOUND';
            throw err;
        }
    }
    return nextResolve(specifier, context);
}

// The launcher's package.json sets no module type, so that node still
// knows a bundle by its syntax, and node then suggests setting a type in
// it. That warning is about the launcher's file, never the app's, and is
// not passed on.
const ownPackageJson = path.join(bundles, 'package.json');
const emitWarning = process.emitWarning;
process.emitWarning = function (warning, ...rest) {
    const code = typeof rest[0] === 'object' && rest[0] !== null ? rest[0].code : rest[1];
    if (code === 'MODULE_TYPELESS_PACKAGE_JSON' && String(warning).includes(ownPackageJson)) return;
    return Reflect.apply(emitWarning, this, [warning, ...rest]);
};

if (typeof Module.registerHooks === 'function') {
    Module.registerHooks({ resolve });
} else if (typeof Module.register === 'function') {
    // Runtimes before the synchronous hooks run resolve hooks on a thread
    // of their own, loaded from a module: this one's functions, as text.
    const source = [
        "import fs from 'node:fs';",
        "import path from 'node:path';",
        "import Module from 'node:module';",
        "import { fileURLToPath } from 'node:url';",
        `const bundles = ${JSON.stringify(bundles)};`,
        ...[within, appRoot, isBareName, packageName, isFolder, isOwnName, reachable, resolve].map(String),
        'export { resolve };',
    ].join('\n');
    Module.register(`data:text/javascript,${encodeURIComponent(source)}`);
}
