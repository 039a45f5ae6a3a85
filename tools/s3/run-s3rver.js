#!/usr/bin/env node
'use strict';

// Starts one s3rver for a test, a benchmark or the dev server.
// Arguments: --directory DIR [--port N] [--address A] [--service-endpoint E]
//            [--cert FILE --key FILE] [--bucket NAME]... [--allow-mismatched-signatures]
//            [--while-process PID]
// Prints "listening PORT" once it accepts connections, and ends on SIGTERM and
// when its standard input closes (its parent is gone); with --while-process,
// which a server shared by a whole test run is started with, when that
// process is gone instead (its standard input is not read then).

const fs = require('fs');
const S3rver = require('s3rver');

function parseArguments(argv) {
  const options = {
    address: '127.0.0.1',
    port: 0,
    silent: true,
    serviceEndpoint: 'localhost',
    allowMismatchedSignatures: false,
    configureBuckets: [],
  };
  let watchedProcess = 0;
  for (let i = 0; i < argv.length; ++i) {
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${argv[i]} needs a value`);
      return argv[++i];
    };
    switch (argv[i]) {
      case '--directory': options.directory = value(); break;
      case '--port': options.port = Number(value()); break;
      case '--address': options.address = value(); break;
      case '--service-endpoint': options.serviceEndpoint = value(); break;
      case '--cert': options.cert = fs.readFileSync(value()); break;
      case '--key': options.key = fs.readFileSync(value()); break;
      case '--bucket': options.configureBuckets.push({ name: value(), configs: [] }); break;
      case '--allow-mismatched-signatures': options.allowMismatchedSignatures = true; break;
      case '--while-process': watchedProcess = Number(value()); break;
      case '--verbose': options.silent = false; break;
      default: throw new Error(`unknown argument ${argv[i]}`);
    }
  }
  if (!options.directory) throw new Error('--directory is required');
  return { options, watchedProcess };
}

function isAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

async function main() {
  const { options, watchedProcess } = parseArguments(process.argv.slice(2));
  const server = new S3rver(options);
  const { port } = await server.run();
  process.stdout.write(`listening ${port}\n`);
  const quit = () => server.close().finally(() => process.exit(0));
  process.on('SIGTERM', quit);
  process.on('SIGINT', quit);
  if (watchedProcess > 0) {
    // Nothing may outlive the test run that started it, however that run ends.
    setInterval(() => {
      if (!isAlive(watchedProcess)) quit();
    }, 1000);
    return;
  }
  process.stdin.on('end', quit);
  process.stdin.on('error', quit);
  process.stdin.resume();
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
