// What the agent reports about the machine it runs on. Written as a
// CommonJS module on purpose: inside the bundle its `require` calls and
// `__filename` are served by the bundle's prelude.
'use strict';

const os = require('node:os');
const path = require('node:path');

const agentVersion = '1.0.0';

function describeMachine() {
  return {
    hostname: os.hostname(),
    platform: process.platform,
    arch: process.arch,
    runtime: process.version,
    agentVersion,
  };
}

// The file the agent's code was loaded from: the bundle when bundled, this
// module when run from source.
function agentFile() {
  return path.resolve(__filename);
}

module.exports = { agentVersion, describeMachine, agentFile };
