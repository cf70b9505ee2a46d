// Checks an AsyncAPI document: the AsyncAPI parser's validation (the
// specification's schema and its rules; a warning fails like an error),
// then every message example against its message's payload schema, which
// the parser does not check. References to other files of the repository
// (the OpenAPI document's schemas and examples) are resolved; nothing is
// fetched from the network.
//   node scripts/lint_asyncapi.mjs docs/asyncapi.yaml
import { Parser, fromFile } from "@asyncapi/parser";
import Ajv from "ajv";
import path from "node:path";

const file = process.argv[2];
if (!file) {
  console.error("usage: node scripts/lint_asyncapi.mjs <document>");
  process.exit(2);
}

const severities = ["error", "warning", "info", "hint"];
const { document, diagnostics } = await fromFile(new Parser(), path.resolve(file)).parse();
let failures = 0;
for (const diagnostic of diagnostics) {
  const severity = severities[diagnostic.severity] ?? "error";
  console.log(`${file}: ${severity}: ${diagnostic.message} at ${diagnostic.path.join(".")} (${diagnostic.code})`);
  if (diagnostic.severity <= 1) failures += 1;
}

if (document) {
  // OpenAPI's "format: int64" and the like are names, not checks.
  const ajv = new Ajv({ strict: false, validateFormats: false, allErrors: true });
  for (const message of document.allMessages()) {
    const validate = ajv.compile(message.payload().json());
    message.examples().all().forEach((example, index) => {
      if (validate(example.payload())) return;
      failures += 1;
      console.log(`${file}: error: example ${index} of message ${message.id()}: ${ajv.errorsText(validate.errors)}`);
    });
  }
}

console.log(`${file}: ${failures ? `${failures} problem(s)` : "valid"}`);
process.exit(failures || !document ? 1 : 0);
