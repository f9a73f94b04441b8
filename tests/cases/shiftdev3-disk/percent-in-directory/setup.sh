mkdir 't%d%s%%' 'u%n'
