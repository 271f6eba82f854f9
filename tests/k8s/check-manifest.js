// Validates every document of a Kubernetes manifest against the Kubernetes
// schemas (the kubernetes-models package's validators), and checks that
// every field name is one the schema knows: the validators let unknown
// fields pass, as the API server does with a warning, so a misspelt field
// would silently do nothing. Prints one line per document; exits 1 on the
// first fault, 77 (skipped) where the packages are not installed.
//   node tests/k8s/check-manifest.js MANIFEST.yaml
"use strict";
const fs = require("fs");
const path = require("path");

let yaml;
try {
  yaml = require("js-yaml");
  require.resolve("kubernetes-models/batch/v1/Job");
} catch (e) {
  console.log("skipped: the npm packages of tests/k8s are not installed (scripts/install-deps test)");
  process.exit(77);
}

function fail(why) {
  console.error("check-manifest: " + why);
  process.exit(1);
}

// The fields of the first interface that the declaration file at `file`
// exports, each with its type's text.
const interfaces = new Map();
function fieldsOf(file) {
  if (interfaces.has(file)) return interfaces.get(file);
  const text = fs.readFileSync(file, "utf8");
  const body = /export interface \w+[^{]*\{([\s\S]*?)\n\}/.exec(text);
  if (!body) fail("no interface in " + file);
  const fields = new Map();
  // The interface's own fields stand four spaces in; a map's type runs on
  // over lines of its own.
  for (const m of body[1].matchAll(/^ {4}"([^"]+)"\??: (.*?);?$/gm)) fields.set(m[1], m[2]);
  const imports = new Map();
  for (const m of text.matchAll(/import \{ (\w+) \} from "([^"]+)";/g)) imports.set(m[1], m[2]);
  const entry = { file, fields, imports };
  interfaces.set(file, entry);
  return entry;
}

// The declaration file that `name`, a type imported into `entry`, comes from.
function declarationOf(entry, name) {
  const from = entry.imports.get(name);
  if (from === undefined) return null;
  const resolved = from.startsWith(".")
    ? path.resolve(path.dirname(entry.file), from)
    : require.resolve(from).replace(/\.js$/, "");
  return resolved.replace(/\.d\.ts$/, "") + ".d.ts";
}

// Walks `value` against the interface of `entry`, naming `where` in faults.
function walk(value, entry, where) {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return;
  for (const [key, child] of Object.entries(value)) {
    if (!entry.fields.has(key)) fail(where + ": unknown field '" + key + "'");
    let type = entry.fields.get(key);
    const array = /^Array<(\w+)>$/.exec(type);
    if (array) type = array[1];
    if (!/^I\w+$/.test(type)) continue;  // a plain value, a map or a quantity
    const file = declarationOf(entry, type);
    if (file === null || !fs.existsSync(file)) continue;
    const next = fieldsOf(file);
    if (array) {
      if (!Array.isArray(child)) fail(where + "." + key + ": not a list");
      child.forEach((item, i) => walk(item, next, where + "." + key + "[" + i + "]"));
    } else {
      walk(child, next, where + "." + key);
    }
  }
}

const documents = yaml.loadAll(fs.readFileSync(process.argv[2], "utf8")).filter(d => d != null);
if (documents.length === 0) fail("no documents");
for (const doc of documents) {
  const { apiVersion, kind } = doc;
  const group = apiVersion === "v1" ? "v1" : apiVersion;
  let model;
  try {
    model = require("kubernetes-models/" + group + "/" + kind);
  } catch (e) {
    fail("no schema for " + apiVersion + " " + kind);
  }
  const name = kind + " " + ((doc.metadata || {}).name || "");
  try {
    new model[kind](doc).validate();
  } catch (e) {
    fail(name + ": " + e.message);
  }
  walk(doc, fieldsOf(require.resolve("kubernetes-models/" + group + "/" + kind).replace(/\.js$/, ".d.ts")), kind);
  console.log("valid: " + apiVersion + " " + name);
}
