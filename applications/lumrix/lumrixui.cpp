// The library's parts add their sources from their own folders.
