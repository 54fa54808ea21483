// @ts-check
// The packer's refusals: each bad input gives exactly one line on standard
// error (the one expected), exit code 2, nothing on standard output, and
// nothing at --out or next to it; an --out that existed keeps its bytes.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  bundleFixture as js, fakeLinuxLauncher, fixtures, launcherFromEnv, runtimeFixture as rt, scratch, wexil,
} from './support/env.js';
import { buildElf, sampleElf, setSectionField } from './support/elf.js';

/** @param {string} file */
function mkfifo(file) {
  const r = spawnSync('mkfifo', [file]);
  assert.equal(r.status, 0, `mkfifo ${file}`);
}

// A file that starts like a Windows program.
/** @param {string} file */
function fakePe(file) {
  const b = Buffer.alloc(512);
  b.write('MZ', 0, 'latin1');
  b.writeUInt32LE(0x80, 0x3c);
  b.write('PE\0\0', 0x80, 'latin1');
  fs.writeFileSync(file, b);
}

// Each row: name, setup(W, libs) giving { args, line } where W is the row's
// own directory and libs a library directory in it holding libA.so. A row
// without --target runs with the fixture runtime and bundle for linux-amd64;
// --out is W/out and the launcher a stand-in (for Linux; the prebuilt one
// for Windows) unless the row gives them. `keep` names what the row made in
// W and expects to stay, `kept` the files among them with their bytes.
/**
 * @typedef {{ args: string[], line: string, keep?: string[], kept?: Record<string, string> }} Refusal
 * @typedef {[name: string, setup: (W: string, libs: string) => Refusal]} Row
 */

/** @type {Row[]} */
const rows = [
  // Inputs that are not there or not files.
  ['missing_runtime', (W) => ({
    args: ['--target', 'linux-amd64', '--runtime', `${W}/absent.bin`, '--bundle', js],
    line: `cannot read the runtime "${W}/absent.bin": No such file or directory` })],
  ['missing_bundle', (W) => ({
    args: ['--target', 'linux-amd64', '--runtime', rt, '--bundle', `${W}/absent.js`],
    line: `cannot read the bundle "${W}/absent.js": No such file or directory` })],
  ['runtime_is_directory', () => ({
    args: ['--target', 'linux-amd64', '--runtime', `${fixtures}/libs`, '--bundle', js],
    line: `cannot read the runtime "${fixtures}/libs": not a regular file` })],
  // Nobody ever writes to this FIFO: reading it would wait forever.
  ['runtime_is_fifo', (W) => {
    mkfifo(`${W}/pipe`);
    return { args: ['--target', 'linux-amd64', '--runtime', `${W}/pipe`, '--bundle', js],
      line: `cannot read the runtime "${W}/pipe": not a regular file`, keep: ['pipe'] };
  }],
  ['bundle_is_fifo', (W) => {
    mkfifo(`${W}/pipe.js`);
    return { args: ['--target', 'linux-amd64', '--runtime', rt, '--bundle', `${W}/pipe.js`],
      line: `cannot read the bundle "${W}/pipe.js": not a regular file`, keep: ['pipe.js'] };
  }],
  ['missing_libs_dir', (W) => ({
    args: ['--libs-dir', `${W}/no-libs`],
    line: `cannot read the library directory "${W}/no-libs": No such file or directory` })],
  ['libs_dir_is_file', () => ({
    args: ['--libs-dir', rt], line: `the library directory "${rt}" is not a directory` })],

  // What a library directory may not hold.
  ['libs_subdirectory', (_W, libs) => {
    fs.mkdirSync(`${libs}/sub`);
    return { args: ['--libs-dir', libs], line: `library "${libs}/sub" is a directory` };
  }],
  ['libs_link', (_W, libs) => {
    fs.symlinkSync('libA.so', `${libs}/libB.so`);
    return { args: ['--libs-dir', libs], line: `library "${libs}/libB.so" is a symbolic link` };
  }],
  ['libs_dangling_link', (_W, libs) => {
    fs.symlinkSync('nowhere.so', `${libs}/libB.so`);
    return { args: ['--libs-dir', libs], line: `library "${libs}/libB.so" is a symbolic link` };
  }],
  ['libs_link_to_directory', (_W, libs) => {
    fs.symlinkSync(fixtures, `${libs}/libdir`);
    return { args: ['--libs-dir', libs], line: `library "${libs}/libdir" is a symbolic link` };
  }],
  ['libs_named_pipe', (_W, libs) => {
    mkfifo(`${libs}/libpipe.so`);
    return { args: ['--libs-dir', libs], line: `library "${libs}/libpipe.so" is not a regular file` };
  }],

  // Names that are not plain file names.
  ['name_with_backslash', (_W, libs) => {
    fs.writeFileSync(`${libs}/lib\\x.so`, '');
    return { args: ['--libs-dir', libs],
      line: `invalid library name "lib\\\\x.so" (from "${libs}/lib\\\\x.so")` };
  }],
  ['name_with_colon', (_W, libs) => {
    fs.writeFileSync(`${libs}/c:lib.so`, '');
    return { args: ['--libs-dir', libs], line: `invalid library name "c:lib.so" (from "${libs}/c:lib.so")` };
  }],
  ['name_not_utf8', (_W, libs) => {
    fs.writeFileSync(Buffer.from(`${libs}/lib\xff.so`, 'latin1'), '');
    return { args: ['--libs-dir', libs],
      line: `invalid library name "lib\\xff.so" (not UTF-8, in "${libs}")` };
  }],
  ['name_dot', () => ({
    args: ['--lib', `${fixtures}/libs/.`],
    line: `invalid library name "." (from "${fixtures}/libs/.")` })],
  ['name_empty', () => ({
    args: ['--lib', `${fixtures}/libs/`],
    line: `invalid library name "" (from "${fixtures}/libs/")` })],
  ['name_too_long', (_W, libs) => {
    fs.writeFileSync(`${libs}/${'x'.repeat(101)}`, '');
    return { args: ['--libs-dir', libs], line: `library name "${'x'.repeat(101)}" is longer than 100 bytes` };
  }],
  // (100 bytes, but not 100 characters.)
  ['name_too_long_in_bytes', (_W, libs) => {
    fs.writeFileSync(`${libs}/${'é'.repeat(51)}`, '');
    return { args: ['--libs-dir', libs],
      line: `library name "${'\\xc3\\xa9'.repeat(51)}" is longer than 100 bytes` };
  }],

  // Two files for one name.
  ['duplicate', () => ({
    args: ['--libs-dir', `${fixtures}/libs`, '--lib', `${fixtures}/libs/libA.so`],
    line: 'duplicate library "libA.so"' })],
  ['duplicate_letter_case_windows', (_W, libs) => {
    fs.writeFileSync(`${libs}/LIBA.so`, '');
    return { args: ['--target', 'windows-amd64', '--runtime', rt, '--bundle', js, '--libs-dir', libs],
      line: 'duplicate library "libA.so": "LIBA.so" has the same name in another letter case' };
  }],

  // The command line itself.
  ['unknown_target', () => ({
    args: ['--target', 'windows-arm64', '--runtime', rt, '--bundle', js],
    line: 'unknown target "windows-arm64" (expected linux-amd64, linux-arm64 or windows-amd64)' })],
  ['unknown_option', () => ({ args: ['--frobnicate'], line: 'unknown argument "--frobnicate" (see --help)' })],
  // Outside a project: no package to carry as its files, and nothing
  // names an entry to bundle.
  ['files_without_package', () => ({
    args: ['--target', 'linux-amd64', '--runtime', rt, '--entry', js],
    line: 'no package.json here: the app is packed as its package\'s files; run in the project\'s folder, name it with --app-dir, or bundle the entry with --mode bundle' })],
  ['missing_option', () => ({
    args: ['--target', 'linux-amd64', '--runtime', rt, '--mode', 'bundle'], line: 'missing option --entry (or --bundle)' })],
  ['unknown_mode', () => ({
    args: ['--target', 'linux-amd64', '--runtime', rt, '--mode', 'tree', '--entry', js],
    line: 'invalid --mode "tree" (expected files or bundle)' })],
  ['files_mode_and_bundle', () => ({
    args: ['--target', 'linux-amd64', '--runtime', rt, '--mode', 'files', '--bundle', js],
    line: 'give either --mode files or --bundle, not both' })],
  ['app_dir_and_bundle_mode', () => ({
    args: ['--target', 'linux-amd64', '--runtime', rt, '--mode', 'bundle', '--app-dir', '.', '--entry', js],
    line: '--app-dir carries the app as its files; it cannot go with --mode bundle' })],
  ['entry_and_bundle', () => ({
    args: ['--target', 'linux-amd64', '--runtime', rt, '--bundle', js, '--entry', js],
    line: 'give either --entry or --bundle, not both' })],
  ['target_twice', () => ({
    args: ['--target', 'linux-amd64', '--target', 'linux-amd64', '--runtime', rt, '--bundle', js],
    line: 'target "linux-amd64" given twice' })],
  ['runtime_for_two_targets', () => ({
    args: ['--target', 'linux-amd64', '--target', 'windows-amd64', '--runtime', rt, '--bundle', js],
    line: 'option --runtime names a file of one target, but 2 targets are to be packed' })],
  ['option_twice', () => ({ args: ['--runtime', rt], line: 'option --runtime given twice' })],
  ['missing_value', () => ({ args: ['--node-flag'], line: 'option --node-flag needs a value' })],
  ['runtime_and_version', () => ({
    args: ['--target', 'linux-amd64', '--runtime', rt, '--node-version', '22.1.0', '--bundle', js],
    line: 'give either --runtime or --node-version, not both' })],
  ['bad_version', () => ({
    args: ['--target', 'linux-amd64', '--node-version', '22.x', '--bundle', js],
    line: 'invalid --node-version "22.x" (expected a version such as 22, 22.23 or 22.23.3)' })],
  ['windows_option_for_linux', () => ({
    args: ['--windows-company', 'ACME'], line: 'option --windows-company is for the windows-amd64 target only' })],
  ['strip_for_windows', () => ({
    args: ['--target', 'windows-amd64', '--runtime', rt, '--bundle', js, '--strip-runtime-symbols'],
    line: 'option --strip-runtime-symbols is for the targets linux-amd64 and linux-arm64 only' })],
  ['strip_with_value', () => ({
    args: ['--strip-runtime-symbols=yes'], line: 'option --strip-runtime-symbols takes no value' })],
  ['strip_twice', () => ({
    args: ['--strip-runtime-symbols', '--strip-runtime-symbols'], line: 'option --strip-runtime-symbols given twice' })],
  ['bad_file_version', () => ({
    args: ['--target', 'windows-amd64', '--runtime', rt, '--bundle', js, '--windows-file-version', '1.2.65536'],
    line: 'invalid --windows-file-version "1.2.65536" (expected up to four numbers below 65536, such as 1.2.3.4)' })],
  ['icon_not_ico', () => ({
    args: ['--target', 'windows-amd64', '--runtime', rt, '--bundle', js, '--windows-icon', js],
    line: `the icon "${js}" is not an .ico file` })],
  // Checked with the other arguments, before any input is read.
  ['too_many_runtime_options', (W) => ({
    args: ['--target', 'linux-amd64', '--runtime', `${W}/absent.bin`, '--bundle', js,
      ...Array.from({ length: 1025 }, (_, i) => `--node-flag=--x${i}`)],
    line: 'too many runtime options (1025; at most 1024)' })],
  ['runtime_option_too_long_before_inputs', (W) => ({
    args: ['--target', 'linux-amd64', '--runtime', `${W}/absent.bin`, '--bundle', js, '--node-flag', 'y'.repeat(4097)],
    line: `runtime option "${'y'.repeat(4097)}" is longer than 4096 bytes` })],
  ['runtime_option_too_long', () => ({
    args: ['--node-flag', `--x=${'y'.repeat(4094)}`],
    line: `runtime option "--x=${'y'.repeat(4094)}" is longer than 4096 bytes` })],

  // The runtime and the launcher.
  ['windows_runtime_for_linux', (W) => {
    fakePe(`${W}/node.exe`);
    return { args: ['--target', 'linux-amd64', '--runtime', `${W}/node.exe`, '--bundle', js],
      line: `the runtime "${W}/node.exe" is a Windows executable, but the target linux-amd64 needs a Linux x86-64 one`, keep: ['node.exe'] };
  }],
  // A Linux runtime of the other processor, each way.
  ...(/** @type {const} */ ([['linux-amd64', 183, 'Linux arm64', 'Linux x86-64'], ['linux-arm64', 62, 'Linux x86-64', 'Linux arm64']]))
    .map(([target, machine, is, needs]) => /** @type {Row} */ ([`${is.replace(/\W/g, '_')}_runtime_for_${target}`, (W) => {
      const { buf } = buildElf(sampleElf());
      buf.writeUInt16LE(machine, 18);
      fs.writeFileSync(`${W}/node`, buf);
      return { args: ['--target', target, '--runtime', `${W}/node`, '--bundle', js, '--launcher', fakeLinuxLauncher(W, target)],
        line: `the runtime "${W}/node" is a ${is} executable, but the target ${target} needs a ${needs} one`,
        keep: ['node', ...(target === 'linux-amd64' ? [] : [`fake-launcher-${target}`])] };
    }])),
  ['strip_runtime_not_elf', () => ({
    args: ['--strip-runtime-symbols'], line: `cannot strip the runtime "${rt}": not an ELF file` })],
  // Its symbol table inside the loaded segment: stripping would move code.
  ['strip_runtime_symbols_loaded', (W) => {
    const { buf, at } = buildElf(sampleElf());
    setSectionField(buf, at['.symtab'].index, 24, at['.text'].offset);
    fs.writeFileSync(`${W}/node`, buf);
    return { args: ['--target', 'linux-amd64', '--runtime', `${W}/node`, '--bundle', js, '--strip-runtime-symbols'],
      line: `cannot strip the runtime "${W}/node": section 3 lies inside program header 0`, keep: ['node'] };
  }],
  ['missing_launcher', (W) => ({
    args: ['--launcher', `${W}/none`],
    line: `cannot read the launcher "${W}/none": No such file or directory` })],
  ['launcher_not_elf', () => ({
    args: ['--launcher', js], line: `the launcher "${js}" is not a linux-amd64 launcher (no ELF header)` })],
  ['launcher_for_another_processor', (W) => ({
    args: ['--target', 'linux-arm64', '--runtime', rt, '--bundle', js, '--launcher', `${W}/fake-launcher`],
    line: `the launcher "${W}/fake-launcher" is not a linux-arm64 launcher (a Linux x86-64 executable)` })],
  ['launcher_not_pe', (W) => ({
    args: ['--target', 'windows-amd64', '--runtime', rt, '--bundle', js, '--launcher', `${W}/fake-launcher`],
    line: `the launcher "${W}/fake-launcher" is not a windows-amd64 launcher (no PE header)` })],

  // The output.
  ['out_is_directory', (W) => {
    fs.mkdirSync(`${W}/outdir`);
    return { args: ['--out', `${W}/outdir`], line: `the output "${W}/outdir" exists and is not a regular file`,
      keep: ['outdir'] };
  }],
  // Each output would carry the one before it. The folders are compared as
  // folders, whatever the path says.
  ['out_in_libs_dir', (_W, libs) => ({
    args: ['--libs-dir', libs, '--out', `${libs}/app`],
    line: `the output "${libs}/app" is in the library directory "${libs}"; write it elsewhere` })],
  ['out_in_libs_dir_through_a_link', (W, libs) => {
    fs.symlinkSync(libs, `${W}/libs-link`);
    return { args: ['--libs-dir', `${W}/libs-link`, '--out', `${libs}/app`],
      line: `the output "${libs}/app" is in the library directory "${W}/libs-link"; write it elsewhere`,
      keep: ['libs-link'] };
  }],
  ['out_directory_missing', (W) => ({
    args: ['--out', `${W}/no/such/app`], line: `the directory of the output "${W}/no/such/app" does not exist` })],
  // Today's C++ packer deleted an existing output here.
  ['out_ends_with_slash', (W) => {
    fs.writeFileSync(`${W}/out`, 'an earlier output\n');
    return { args: ['--out', `${W}/out/`],
      line: `the output "${W}/out/" ends with a path separator; name the file to write`,
      keep: ['out'], kept: { out: 'an earlier output\n' } };
  }],
  // An earlier output survives a refusal at any stage, up to the last.
  ['earlier_output_kept_missing_input', (W) => {
    fs.writeFileSync(`${W}/out`, 'an earlier output\n');
    return { args: ['--target', 'linux-amd64', '--runtime', `${W}/absent.bin`, '--bundle', js],
      line: `cannot read the runtime "${W}/absent.bin": No such file or directory`,
      keep: ['out'], kept: { out: 'an earlier output\n' } };
  }],
  ['earlier_output_kept_packed_launcher', (W) => {
    fs.writeFileSync(`${W}/out`, 'an earlier output\n');
    const packed = `${W}/packed`;
    const r = wexil(['pack', '--target', 'linux-amd64', '--runtime', rt, '--bundle', js,
      '--out', packed, '--launcher', `${W}/fake-launcher`]);
    assert.equal(r.status, 0, r.stderr);
    return { args: ['--launcher', packed], line: `the launcher "${packed}" already carries an application`,
      keep: ['out', 'packed'], kept: { out: 'an earlier output\n' } };
  }],
  ['windows_launcher_already_packed', (W) => {
    const packed = `${W}/packed.exe`;
    const r = wexil(['pack', '--target', 'windows-amd64', '--runtime', rt, '--bundle', js,
      '--out', packed, '--launcher', launcherFromEnv('windows-amd64')]);
    assert.equal(r.status, 0, r.stderr);
    return { args: ['--target', 'windows-amd64', '--runtime', rt, '--bundle', js, '--launcher', packed],
      line: `the launcher "${packed}" already carries an application`, keep: ['packed.exe'] };
  }],
];

/** @param {import('node:test').TestContext} t @param {string} name @param {Row[1]} setup */
function runRow(t, name, setup) {
  const W = scratch(t, `wexil-bad-${name}-`);
  fakeLinuxLauncher(W);
  const libs = path.join(W, 'libs');
  fs.mkdirSync(libs);
  fs.writeFileSync(path.join(libs, 'libA.so'), 'a library\n');
  const row = setup(W, libs);
  const args = row.args.includes('--target') ? [] : ['--target', 'linux-amd64', '--runtime', rt, '--bundle', js];
  if (!row.args.includes('--launcher'))
    args.push('--launcher', row.args.includes('windows-amd64') ? launcherFromEnv('windows-amd64') : `${W}/fake-launcher`);
  if (!row.args.includes('--out')) args.push('--out', `${W}/out`);
  // The row's own arguments last: a missing value is the last argument.
  const argv = [...args, ...row.args];
  // A refusal comes at once; a packer that waits on a FIFO never ends.
  const r = wexil(['pack', ...argv], { cwd: W, timeout: 60_000 });
  assert.equal(r.error, undefined, 'the packer ended within a minute');
  assert.equal(r.stderr, `wexil: ${row.line}\n`);
  assert.equal(r.status, 2);
  assert.equal(r.stdout, '');
  const keep = new Set(row.keep ?? []);
  const left = fs.readdirSync(W).filter((f) => !keep.has(f) && !['fake-launcher', 'libs'].includes(f));
  assert.deepEqual(left, [], 'nothing is left behind');
  for (const [file, content] of Object.entries(row.kept ?? {}))
    assert.equal(fs.readFileSync(path.join(W, file), 'utf8'), content, `${file} keeps its bytes`);
}

describe('bad input', () => {
  for (const [name, setup] of rows) {
    test(name, (t) => runRow(t, name, setup));
  }

  // On a Linux target names that differ only in letter case are two files.
  test('letter-case names on linux are two libraries', (t) => {
    const W = scratch(t);
    fs.mkdirSync(`${W}/libs`);
    fs.writeFileSync(`${W}/libs/libA.so`, 'a');
    fs.writeFileSync(`${W}/libs/LIBA.so`, 'A');
    const r = wexil(['pack', '--target', 'linux-amd64', '--runtime', rt, '--bundle', js, '--libs-dir', `${W}/libs`,
      '--out', `${W}/app`, '--launcher', fakeLinuxLauncher(W)]);
    assert.equal(r.status, 0, r.stderr);
  });
});
