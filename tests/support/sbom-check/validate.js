// Validates CycloneDX JSON documents against the official schema of their specVersion, with the
// CycloneDX library's strict validator (the schema and the SPDX licence list as it ships them):
//   node validate.js FILE...
// Prints "valid: FILE" for each, or the schema errors, and exits 1 when any is not valid.
'use strict'
const fs = require('fs')
const { Spec, Validation } = require('@cyclonedx/cyclonedx-library')

async function main (files) {
  let failed = false
  for (const file of files) {
    const text = fs.readFileSync(file, 'utf8')
    const version = JSON.parse(text).specVersion
    if (!Object.values(Spec.Version).includes(version)) {
      console.log(`not valid: ${file}: unknown specVersion ${JSON.stringify(version)}`)
      failed = true
      continue
    }
    const errors = await new Validation.JsonStrictValidator(version).validate(text)
    if (errors === null) {
      console.log(`valid: ${file} (CycloneDX ${version})`)
    } else {
      console.log(`not valid: ${file}:\n${JSON.stringify(errors, null, 2)}`)
      failed = true
    }
  }
  process.exitCode = failed ? 1 : 0
}

main(process.argv.slice(2)).catch(error => {
  console.error(error)
  process.exitCode = 2
})
