// The tools' own header: nothing outside tools/ includes it.
