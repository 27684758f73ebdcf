// Stand-in for the runtime's command-line script. It keeps the launcher's side of
// the contract: terminal streams inherited, exit status passed on, SIGTERM,
// SIGINT and SIGHUP forwarded. It prints its arguments as one JSON line, then:
//   exit N        exits with status N
//   die SIGNAL    ends itself with SIGNAL
//   wait          reports each signal of the list below as a JSON line and keeps
//                 running (after printing {"ready":true}) until it is killed
//   anything else exits with status 0
'use strict';

const args = process.argv.slice(2);
const say = (value) => process.stdout.write(JSON.stringify(value) + '\n');

say({ cli: args });

switch (args[0]) {
  case 'exit':
    process.exitCode = Number.parseInt(args[1] ?? '0', 10) || 0;
    break;
  case 'die':
    process.kill(process.pid, args[1] ?? 'SIGTERM');
    setInterval(() => {}, 1000);
    break;
  case 'wait':
    for (const name of ['SIGTERM', 'SIGINT', 'SIGHUP', 'SIGQUIT', 'SIGUSR1', 'SIGUSR2', 'SIGALRM', 'SIGWINCH']) {
      process.on(name, () => say({ signal: name }));
    }
    setInterval(() => {}, 1000);
    say({ ready: true });
    break;
  default:
    break;
}
