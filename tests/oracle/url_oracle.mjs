// Prints what the URL parser built into Node makes of each input of a JSON array of strings:
// a JSON array with, for each input, its href, host and protocol, or failure.
// Usage: node url_oracle.mjs [cases.json]   (default: url_cases.json beside this script)
import { readFileSync } from 'node:fs';

const file = process.argv[2] ?? new URL('./url_cases.json', import.meta.url);
const inputs = JSON.parse(readFileSync(file, 'utf8'));
const results = inputs.map((input) => {
  try {
    const url = new URL(input);
    return { input, href: url.href, host: url.host, protocol: url.protocol };
  } catch {
    return { input, failure: true };
  }
});
process.stdout.write(`${JSON.stringify(results, null, 1)}\n`);
