// Prints what the npm package dbffile reads from a .DBF file, one record a
// line, the fields tab-separated: texts with trailing blanks removed and
// line breaks shown as "|", numbers as they come, a missing value as
// "null".  With "fields" first: one line per field, name type width
// decimals.  Exit code 2 and the message when dbffile refuses the file.
// Run as: node dbffile_dump.js MODULES_FOLDER FILE [fields]
const path = require('path');
const { DBFFile } = require(path.join(process.argv[2], 'dbffile'));

(async () => {
    try {
        const dbf = await DBFFile.open(process.argv[3], { encoding: 'cp437' });
        if (process.argv[4] === 'fields') {
            for (const f of dbf.fields) console.log([f.name, f.type, f.size, f.decimalPlaces].join('\t'));
        }
        const records = await dbf.readRecords(100000);
        for (const r of records) {
            const values = dbf.fields.map((f) => {
                const v = r[f.name];
                if (v === null || v === undefined) return 'null';
                if (typeof v === 'string') return v.replace(/ +$/, '').replace(/\r\n|\n/g, '|');
                return String(v);
            });
            console.log(values.join('\t'));
        }
    } catch (e) {
        console.log('refused: ' + e.message);
        process.exit(2);
    }
})();
