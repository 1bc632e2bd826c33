// Checks Kubernetes objects against the API schema of their kind, for the test API server.
// Says first whether it could load the validators: {"ready": true, "node": "v18.20.4",
// "package": "kubernetes-models 5.1.0"}, or {"error": "..."} (the node version, the package's
// own node requirement, the loader's error) and exits with status 1. Then reads one JSON object
// per line on stdin ({"object": {...}}) and answers one line each, in order: {"ok": true} or
// {"code": 400|422, "reason": "BadRequest"|"Invalid", "message": "..."}.
// The schema validators come from the npm package kubernetes-models (its folder is the first
// argument). They do not refuse fields they do not know, so each object is handed to them
// behind a proxy that records which fields they looked at: a field they never read is unknown.
"use strict";
const fs = require("fs");
const path = require("path");
const readline = require("readline");
const { pathToFileURL } = require("url");

const packageDir = path.join(process.argv[2] || "", "kubernetes-models");
const modelsDir = path.join(packageDir, "_schemas");
const groupPrefix = {
  v1: "IoK8sApiCoreV1",
  "apps/v1": "IoK8sApiAppsV1",
  "rbac.authorization.k8s.io/v1": "IoK8sApiRbacV1",
};

// Wraps value so that every field read through it is added to seen (keyed by its path).
function watched(value, where, seen) {
  if (value === null || typeof value !== "object") return value;
  seen.objects.push({ value, where });
  return new Proxy(value, {
    get(target, key) {
      if (typeof key !== "string") return target[key];
      seen.read.add(where + "\u0000" + key);
      const child = Array.isArray(target) ? `${where}[${key}]` : where ? `${where}.${key}` : key;
      return watched(target[key], child, seen);
    },
  });
}

function unknownFields(seen) {
  const unknown = [];
  for (const { value, where } of seen.objects) {
    if (Array.isArray(value)) continue;
    for (const key of Object.keys(value)) {
      if (!seen.read.has(where + "\u0000" + key)) unknown.push(where ? `${where}.${key}` : key);
    }
  }
  return [...new Set(unknown)];
}

// "/spec/template/spec/containers/0/image" as Go's field paths print it.
function fieldPath(instancePath) {
  return instancePath
    .split("/")
    .slice(1)
    .map((p) => (/^\d+$/.test(p) ? `[${p}]` : `.${p}`))
    .join("")
    .replace(/^\./, "");
}

const goType = { boolean: "bool", integer: "int32", number: "float64", object: "map[string]interface {}", array: "[]interface {}" };

function jsonType(v) {
  if (Array.isArray(v)) return "array";
  if (v === null) return "null";
  return typeof v === "object" ? "object" : typeof v;
}

function valueAt(object, instancePath) {
  let v = object;
  for (const p of instancePath.split("/").slice(1)) v = v == null ? undefined : v[p];
  return v;
}

// The package is made of ES modules, which node before 22 loads from CommonJS only through
// import(). Each validator is loaded once.
const loaded = new Map();
function validatorOf(file) {
  if (!loaded.has(file)) loaded.set(file, import(pathToFileURL(file).href).then((m) => m.validate));
  return loaded.get(file);
}

async function check(object) {
  const kind = object.kind;
  const prefix = groupPrefix[object.apiVersion];
  const name = (object.metadata && object.metadata.name) || "";
  const handled = `${kind} in version "${String(object.apiVersion).split("/").pop()}" cannot be handled as a ${kind}: `;
  const file = path.join(modelsDir, `${prefix}${kind}.js`);
  if (!prefix || !fs.existsSync(file)) {
    return { code: 400, reason: "BadRequest", message: `no kind "${kind}" is registered for version "${object.apiVersion}"` };
  }
  const validate = await validatorOf(file);
  const seen = { objects: [], read: new Set() };
  const valid = validate(watched(object, "", seen));
  const typeErrors = [];
  const invalid = [];
  for (const e of valid ? [] : validate.errors) {
    const where = fieldPath(e.instancePath);
    if (e.keyword === "type" || e.keyword === "format") {
      const goPath = where.replace(/\[\d+\]/g, "");
      typeErrors.push(`json: cannot unmarshal ${jsonType(valueAt(object, e.instancePath))} into Go struct field ${kind}.${goPath} of type ${goType[e.params.type] || e.params.type || e.params.format}`);
    } else if (e.keyword === "enum") {
      if (where === "apiVersion" || where === "kind") continue;
      const supported = e.params.allowedValues.map((v) => JSON.stringify(v)).join(", ");
      invalid.push(`${where}: Unsupported value: ${JSON.stringify(valueAt(object, e.instancePath))}: supported values: ${supported}`);
    } else if (e.keyword === "required") {
      invalid.push(`${where ? where + "." : ""}${e.params.missingProperty}: Required value`);
    } else {
      invalid.push(`${where}: Invalid value: ${JSON.stringify(valueAt(object, e.instancePath))}: ${e.message || e.keyword}`);
    }
  }
  if (typeErrors.length) return { code: 400, reason: "BadRequest", message: handled + typeErrors[0] };
  const unknown = unknownFields(seen);
  if (unknown.length) {
    return { code: 400, reason: "BadRequest", message: handled + "strict decoding error: " + unknown.map((u) => `unknown field "${u}"`).join(", ") };
  }
  if (invalid.length) {
    const group = prefix === "IoK8sApiCoreV1" ? "" : "." + object.apiVersion.split("/")[0].split(".")[0];
    const list = invalid.length === 1 ? invalid[0] : `[${invalid.join(", ")}]`;
    const causes = invalid.map((m) => ({ field: m.split(": ")[0], message: m.split(": ").slice(1).join(": ") }));
    return { code: 422, reason: "Invalid", message: `${kind}${group} "${name}" is invalid: ${list}`,
             details: { name, group: group.slice(1), kind, causes } };
  }
  return { ok: true };
}

function say(answer) {
  process.stdout.write(JSON.stringify(answer) + "\n");
}

// Loads one validator before the first object, so that a package this node cannot load is
// reported as that, and never taken for a refusal of the objects.
async function start() {
  let about = {};
  try {
    about = JSON.parse(fs.readFileSync(path.join(packageDir, "package.json"), "utf8"));
  } catch (e) {
    throw new Error(`no schema package at ${packageDir}: ${e.message}`);
  }
  const named = `kubernetes-models ${about.version}`;
  try {
    if (typeof (await validatorOf(path.join(modelsDir, "IoK8sApiCoreV1Namespace.js"))) !== "function")
      throw new Error("its Namespace schema exports no validate function");
  } catch (e) {
    const wants = about.engines && about.engines.node ? `, which asks for node ${about.engines.node}` : "";
    throw new Error(`node ${process.version} cannot load ${named}${wants}: ${e.message}`);
  }
  return named;
}

start().then(
  (named) => {
    say({ ready: true, node: process.version, package: named });
    // Answers go out in the order the objects came, whatever each one waits for.
    let last = Promise.resolve();
    readline.createInterface({ input: process.stdin }).on("line", (line) => {
      last = last.then(async () => {
        try {
          say(await check(JSON.parse(line).object));
        } catch (e) {
          say({ code: 500, reason: "InternalError", message: String(e) });
        }
      });
    });
  },
  (e) => {
    say({ error: `the schema check cannot start: ${e.message}` });
    process.exitCode = 1;
    process.stdin.destroy();
  },
);
