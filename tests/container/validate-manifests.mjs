// Validates Kubernetes objects offline: each document of the YAML files named on the command line
// against the schema of its apiVersion and kind, with npm's kubernetes-models. Prints every fault
// and exits 1 if an object is invalid or of a kind the models do not know.
import { readFileSync } from "node:fs";
import { parseAllDocuments } from "yaml";

let faults = 0;
for (const file of process.argv.slice(2)) {
  for (const document of parseAllDocuments(readFileSync(file, "utf8"))) {
    const object = document.toJS();
    if (object === null) continue;
    const { apiVersion = "?", kind = "?" } = object;
    const label = `${file}: ${apiVersion} ${kind} ${object.metadata?.name ?? "(no name)"}`;
    let Model;
    try {
      Model = (await import(`kubernetes-models/${apiVersion}/${kind}`))[kind];
    } catch {
      Model = undefined;
    }
    if (!Model) {
      console.log(`${label}: no schema for this kind`);
      faults++;
      continue;
    }
    try {
      new Model(object).validate();
      console.log(`${label}: valid`);
    } catch (error) {
      console.log(`${label}: ${error.message}`);
      faults++;
    }
  }
}
process.exit(faults ? 1 : 0);
